#pragma once
// The --validate step of examples/ingest: SPEC is "max_size=N,max_pages=N,max_chars=N,max_duration=S"
// (any subset, in any order). The file goes through a validation pipeline before it is loaded:
// the size of every file, the pages of PDFs, the characters of text and delimited-text files and
// the play time of audio and video files. The first failure stops the run with its message,
// the placeholders filled in from its params.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "support/errors.hpp"
#include "support/repr.hpp"
#include "support/text.hpp"
#include "zanth_tessel/validator.hpp"

namespace ingest {

namespace validation {

inline std::string filled(const zanth_tessel::validator::ValidatorResult& result) {
    std::string message = result.message;
    for (const auto& [key, value] : result.params.items()) {
        const std::string placeholder = "{" + key + "}";
        for (auto at = message.find(placeholder); at != std::string::npos; at = message.find(placeholder, at))
            message.replace(at, placeholder.size(), zanth_tessel::py::str(value));
    }
    return message;
}

// A limit in bytes, pages or characters: decimal digits only, within 64 bits ("2.5", "1e30"
// and "-1" are refused, never cut or wrapped).
inline std::int64_t whole_number(const std::string& key, const std::string& text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    if (error == std::errc::result_out_of_range && digits)
        throw zanth_tessel::ValueError("--validate: " + key + " is out of range, got '" + text + "' (at most " +
                                       std::to_string(INT64_MAX) + ")");
    if (!digits || error != std::errc() || end != text.data() + text.size())
        throw zanth_tessel::ValueError("--validate: " + key + " needs a whole number, got '" + text + "'");
    return value;
}

// A play time in seconds: a finite decimal number ("1.5", "90", "2e3").
inline double seconds(const std::string& key, const std::string& text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        throw zanth_tessel::ValueError("--validate: " + key + " needs a number of seconds, got '" + text + "'");
    return value;
}

}  // namespace validation

// ValueError for an unknown key, a value that is not a number of its kind (a whole number of
// bytes, pages or characters; finite seconds) or a limit the validator refuses.
inline zanth_tessel::validator::PipelineValidator parse_validation(const std::string& spec) {
    namespace v = zanth_tessel::validator;
    using Extensions = std::vector<std::string>;
    v::PipelineValidator pipeline;
    for (const auto& raw : zanth_tessel::text::split(spec, ",")) {
        const std::string item = zanth_tessel::text::strip(raw);
        const auto eq = item.find('=');
        if (eq == std::string::npos)
            throw zanth_tessel::ValueError("--validate: expected KEY=VALUE, got '" + item + "'");
        const std::string key = item.substr(0, eq);
        const std::string value = item.substr(eq + 1);
        if (key == "max_size") {
            pipeline.add_validator(std::make_shared<v::FileSizeValidator>(validation::whole_number(key, value), true));
        } else if (key == "max_pages") {
            pipeline.add_validator(std::make_shared<v::PageCountValidator>(validation::whole_number(key, value), true,
                                                                           Extensions{"pdf"}));
        } else if (key == "max_chars") {
            pipeline.add_validator(std::make_shared<v::CharacterCountValidator>(
                validation::whole_number(key, value), true, Extensions{"txt", "csv", "tsv", "psv", "ssv"}));
        } else if (key == "max_duration") {
            pipeline.add_validator(std::make_shared<v::MediaDurationValidator>(
                validation::seconds(key, value), true,
                Extensions{"mp3", "flac", "ogg", "m4a", "wav", "aac", "mp4", "m4v", "webm", "mkv", "avi", "mov"}));
        } else {
            throw zanth_tessel::ValueError("--validate: unknown limit '" + key +
                                           "' (max_size, max_pages, max_chars, max_duration)");
        }
    }
    return pipeline;
}

// Throws ValueError "validation failed: MESSAGE" at the first failing result.
inline void validate_file(const std::string& path, const std::string& spec) {
    auto pipeline = parse_validation(spec);
    auto input = zanth_tessel::validator::ValidatorInput::from_path(path);
    for (const auto& result : pipeline.validate(input))
        if (!result.is_valid) throw zanth_tessel::ValueError("validation failed: " + validation::filled(result));
}

}  // namespace ingest
