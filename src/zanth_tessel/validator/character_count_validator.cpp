#include "zanth_tessel/validator/character_count_validator.hpp"

#include <cstring>
#include <string>
#include <vector>

#include "support/error_fields.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/model/csv_variants.hpp"

namespace zanth_tessel::validator {

namespace {

// Strict incremental UTF-8 counting (RFC 3629: no overlongs, no surrogates, nothing above
// U+10FFFF). An ill-formed byte fails at once; a valid but incomplete sequence at the end of a
// block is carried over, and its character counts once it completes. A failure is Python's
// incremental decoder's: its bytes are those carried over and the block, its range within them.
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
                    lead_ = carry_.size() + i;
                    state_ = start(b);
                    if (state_ == kReject) fail(p, n, lead_ + 1, "invalid start byte");
                }
                ++i;
                continue;
            }
            const unsigned char b = p[i];
            if (b < low_[state_] || b > high_[state_]) fail(p, n, carry_.size() + i, "invalid continuation byte");
            state_ = next_[state_];
            if (state_ == kAccept) ++count;
            ++i;
        }
        carry_over(p, n);
        return count;
    }

    // The final decode of no bytes: fails when a sequence is still open.
    void flush() const {
        if (state_ != kAccept) fail(nullptr, 0, carry_.size(), "unexpected end of data");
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

    // Keeps the bytes of a sequence still open at the end of the block, its lead first.
    void carry_over(const unsigned char* p, std::size_t n) {
        if (state_ == kAccept) {
            carry_.clear();
        } else if (lead_ >= carry_.size()) {
            carry_.assign(reinterpret_cast<const char*>(p) + (lead_ - carry_.size()), n - (lead_ - carry_.size()));
        } else {
            carry_.append(reinterpret_cast<const char*>(p), n);
        }
        lead_ = 0;
    }

    [[noreturn]] void fail(const unsigned char* p, std::size_t n, std::size_t end, const char* reason) const {
        std::string object = carry_;
        if (p != nullptr) object.append(reinterpret_cast<const char*>(p), n);
        throw UnicodeDecodeFailure(UnicodeDecodeFailure::Range{"utf-8", std::move(object), lead_, end, reason});
    }

    State state_ = kAccept;
    std::string carry_;     // the open sequence's bytes from earlier blocks
    std::size_t lead_ = 0;  // where the open sequence starts in carry_ and the block together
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
        throw_in_context(e, input.name + ": ");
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
