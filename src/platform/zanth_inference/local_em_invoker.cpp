/*
 * Turns texts into fixed-length vectors by feature hashing, with no model and no state that
 * changes between calls. embed() maps embed_one() over the texts in order; embed_one() cuts a text
 * into words, adds signed weights to hashed buckets and scales the sum to unit length.
 */
#include "platform/zanth_inference/local_em_invoker.hpp"

#include <cmath>
#include <cstdint>

#include "platform/zanth_inference/settings.hpp"
#include "support/errors.hpp"
#include "support/text.hpp"

namespace zanth_inference {
namespace {

constexpr std::uint64_t kFnvOffset = 1469598103934665603ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

// Passing an earlier result as `h` continues that hash, so chained calls equal one call over the
// joined bytes.
std::uint64_t fnv1a(std::string_view s, std::uint64_t h = kFnvOffset) {
    for (unsigned char c : s) {
        h ^= c;
        h *= kFnvPrime;
    }
    return h;
}

bool is_word_byte(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80; }

}  // namespace

LocalEMInvoker::LocalEMInvoker(const zanth_tessel::Kwargs& kwargs)
    : model_name_(settings::text(kwargs, "model_name", "local")) {
    long dimensions = settings::integer(kwargs, "dimensions", 256);
    // Checked while still signed, so a negative cannot wrap to a huge size; the minimum of 1 keeps
    // `% dimensions_` defined.
    if (dimensions < 1 || dimensions > 65536)
        throw zanth_tessel::ValueError("dimensions must be between 1 and 65536");
    dimensions_ = static_cast<std::size_t>(dimensions);
}

ParameterList LocalEMInvoker::parameters() { return {optional("model_name"), optional("dimensions")}; }

std::vector<Embedding> LocalEMInvoker::embed(const std::vector<std::string>& texts) {
    std::vector<Embedding> out;
    out.reserve(texts.size());
    for (const auto& text : texts) out.push_back(embed_one(text));
    return out;
}

Embedding LocalEMInvoker::embed_one(std::string_view text) const {
    Embedding v(dimensions_, 0.0f);
    // The remainder picks the bucket and the top bit the sign, so colliding words may cancel as
    // well as add up.
    auto add = [&](std::uint64_t h, float weight) {
        std::size_t bucket = static_cast<std::size_t>(h % dimensions_);
        v[bucket] += ((h >> 63) ? -weight : weight);
    };
    std::string word, previous;
    // "Red, car" adds "red" and "car" at weight 1 and "red car" at 0.5: separators end a word but
    // do not break a pair.
    auto flush = [&] {
        if (word.empty()) return;
        add(fnv1a(word), 1.0f);
        if (!previous.empty()) add(fnv1a(word, fnv1a(" ", fnv1a(previous))), 0.5f);
        previous = std::move(word);
        word.clear();
    };
    for (unsigned char c : text) {
        if (is_word_byte(c)) word += zanth_tessel::text::ascii_lower(static_cast<char>(c));
        else flush();
    }
    // A text that ends in a word has no separator to flush it.
    flush();
    double norm = 0;
    for (float x : v) norm += double(x) * x;
    // Also reached if opposite signs cancel in every bucket; returning here avoids a division by
    // zero below.
    if (norm == 0) {
        v[fnv1a(text) % dimensions_] = 1.0f;  // no words: still a valid, text-dependent unit vector
        return v;
    }
    float scale = static_cast<float>(1.0 / std::sqrt(norm));
    for (float& x : v) x *= scale;
    return v;
}

}  // namespace zanth_inference
