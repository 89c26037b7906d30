#pragma once
// CharacterCountValidator: the code points of a plain-text or delimited-text file against a
// limit. The file is decoded as strict UTF-8 in blocks of CHUNK_SIZE_BYTES, and reading stops
// at the first block that takes the count past the limit; memory stays at one block.
#include <cstdint>
#include <utility>

#include "zanth_tessel/validator/base_validator.hpp"

namespace zanth_tessel::validator {

class CharacterCountValidator : public BaseValidator {
public:
    static constexpr std::size_t CHUNK_SIZE_BYTES = 131072;

    // ValueError "max_character_length must be greater than 0" for a limit of 0 or less.
    explicit CharacterCountValidator(std::int64_t max_character_length = 500000, bool stop_on_failure = false,
                                     std::optional<std::vector<std::string>> applicable_extensions = std::nullopt);

    Value settings() const override;

    std::int64_t max_character_length;

    // (total_chars, exceeded_limit), read from the stream's current position, not rewound.
    // UnicodeDecodeError (a ValueError) at the first ill-formed byte of what is read, and at the
    // end for a file that stops inside a sequence while under the limit.
    std::pair<std::int64_t, bool> _count_characters(const ValidatorInput& file_validation_input) const;

protected:
    ValidatorResult _validate(const ValidatorInput& file_validation_input) override;
    static void _validate_input(std::int64_t max_character_length);
};

}  // namespace zanth_tessel::validator
