#include "zanth_tessel/validator/character_count_validator.hpp"

#include <cstdio>
#include <cstring>
#include <vector>

#include "support/errors.hpp"
#include "zanth_tessel/model/csv_variants.hpp"

namespace zanth_tessel::validator {

namespace {

// Strict incremental UTF-8 counting (RFC 3629: no overlongs, no surrogates, nothing above
// U+10FFFF). An ill-formed byte fails at once; a valid but incomplete sequence at the end of a
// block is carried over, and its character counts once it completes.
class Utf8Counter {
public:
    // Code points completed in `block`.
    std::int64_t feed(const unsigned char* p, std::size_t n) {
        std::int64_t count = 0;
        std::size_t i = 0;
        while (i < n) {
            if (state_ == kAccept) {
                // ASCII runs a word at a time.
                while (i + 8 <= n) {
                    std::uint64_t word;
                    std::memcpy(&word, p + i, 8);
                    if (word & 0x8080808080808080ULL) break;
                    i += 8;
                    count += 8;
                }
                if (i >= n) break;
                const unsigned char b = p[i];
                if (b < 0x80) {
                    ++count;
                } else {
                    lead_offset_ = offset_ + i;
                    lead_ = b;
                    state_ = start(b);
                    if (state_ == kReject) fail(b, lead_offset_, "invalid start byte");
                }
                ++i;
                continue;
            }
            const unsigned char b = p[i];
            if (b < low_[state_] || b > high_[state_]) fail(lead_, lead_offset_, "invalid continuation byte");
            state_ = next_[state_];
            if (state_ == kAccept) ++count;
            ++i;
        }
        offset_ += n;
        return count;
    }

    // The final decode of no bytes: fails when a sequence is still open.
    void flush() const {
        if (state_ != kAccept) fail(lead_, lead_offset_, "unexpected end of data");
    }

private:
    enum State : unsigned char { kAccept, kNeed1, kNeed2, kNeed3, kE0, kED, kF0, kF4, kReject };
    // Per state: the allowed range of the next byte and the state it leads to.
    static constexpr unsigned char low_[] = {0, 0x80, 0x80, 0x80, 0xA0, 0x80, 0x90, 0x80};
    static constexpr unsigned char high_[] = {0, 0xBF, 0xBF, 0xBF, 0xBF, 0x9F, 0xBF, 0x8F};
    static constexpr State next_[] = {kAccept, kAccept, kNeed1, kNeed2, kNeed1, kNeed1, kNeed2, kNeed2};

    static State start(unsigned char b) {
        if (b >= 0xC2 && b <= 0xDF) return kNeed1;
        if (b == 0xE0) return kE0;
        if (b == 0xED) return kED;
        if (b >= 0xE1 && b <= 0xEF) return kNeed2;
        if (b == 0xF0) return kF0;
        if (b >= 0xF1 && b <= 0xF3) return kNeed3;
        if (b == 0xF4) return kF4;
        return kReject;
    }

    [[noreturn]] static void fail(unsigned char byte, std::uint64_t offset, const char* reason) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02x", byte);
        throw UnicodeDecodeError(std::string("'utf-8' codec can't decode byte ") + hex + " in position " +
                                 std::to_string(offset) + ": " + reason);
    }

    State state_ = kAccept;
    unsigned char lead_ = 0;
    std::uint64_t lead_offset_ = 0;
    std::uint64_t offset_ = 0;
};

bool counts_as_text(const std::string& extension) {
    for (std::string_view variant : model::CSV_VARIANTS)
        if (extension == variant) return true;
    return extension == "txt";
}

}  // namespace

void CharacterCountValidator::_validate_input(std::int64_t limit) {
    if (limit <= 0) throw ValueError("max_character_length must be greater than 0");
}

CharacterCountValidator::CharacterCountValidator(std::int64_t limit, bool stop_on_failure_,
                                                 std::optional<std::vector<std::string>> applicable_extensions_)
    : BaseValidator((_validate_input(limit), stop_on_failure_), std::move(applicable_extensions_)),
      max_character_length(limit) {}

std::pair<std::int64_t, bool> CharacterCountValidator::_count_characters(const ValidatorInput& input) const {
    Utf8Counter counter;
    std::int64_t total = 0;
    std::vector<char> block(CHUNK_SIZE_BYTES);
    for (;;) {
        const std::size_t n = input.file->readinto(block.data(), block.size());
        if (n == 0) break;
        total += counter.feed(reinterpret_cast<const unsigned char*>(block.data()), n);
        if (total > max_character_length) return {total, true};
    }
    counter.flush();
    return {total, false};
}

ValidatorResult CharacterCountValidator::_validate(const ValidatorInput& input) {
    input.file->seek(0);
    if (!counts_as_text(input.extension))
        throw NotImplementedError("Character length validation is not supported for file type: " + input.extension);
    std::pair<std::int64_t, bool> counted;
    try {
        counted = _count_characters(input);
    } catch (const UnicodeDecodeError& e) {
        throw UnicodeDecodeError(input.name + ": " + e.message());
    }
    const auto [total, exceeded] = counted;
    input.file->seek(0);
    Value params = Value::object();
    params["character_count_input_character_count"] = total;
    params["character_count_max_character_length"] = max_character_length;
    return result(!exceeded,
                  "Maximum character limit exceeded. Maximum allowed character length is "
                  "{character_count_max_character_length} characters.",
                  std::move(params));
}

Value CharacterCountValidator::settings() const {
    Value out = BaseValidator::settings();
    out["max_character_length"] = max_character_length;
    return out;
}

}  // namespace zanth_tessel::validator
