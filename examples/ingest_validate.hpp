#pragma once
// The --validate step of examples/ingest: SPEC is "max_size=N,max_pages=N,max_chars=N,max_duration=S"
// (any subset, in any order). The file goes through a validation pipeline before it is loaded:
// the size of every file, the pages of PDFs, the characters of text and delimited-text files and
// the play time of audio and video files. The first failure stops the run with its message,
// the placeholders filled in from its params.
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

inline double number(const std::string& key, const std::string& text) {
    std::size_t used = 0;
    double value = 0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || text.empty())
        throw zanth_tessel::ValueError("--validate: " + key + " needs a number, got '" + text + "'");
    return value;
}

}  // namespace validation

// ValueError for an unknown key, a bad number or a limit the validator refuses.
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
        const double value = validation::number(key, item.substr(eq + 1));
        if (key == "max_size") {
            pipeline.add_validator(std::make_shared<v::FileSizeValidator>(static_cast<std::int64_t>(value), true));
        } else if (key == "max_pages") {
            pipeline.add_validator(std::make_shared<v::PageCountValidator>(static_cast<std::int64_t>(value), true,
                                                                           Extensions{"pdf"}));
        } else if (key == "max_chars") {
            pipeline.add_validator(std::make_shared<v::CharacterCountValidator>(
                static_cast<std::int64_t>(value), true, Extensions{"txt", "csv", "tsv", "psv", "ssv"}));
        } else if (key == "max_duration") {
            pipeline.add_validator(std::make_shared<v::MediaDurationValidator>(
                value, true,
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
