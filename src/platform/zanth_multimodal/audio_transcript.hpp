#pragma once
// AudioTranscript: one transcribed stretch of audio. Times are seconds from the start (floats);
// `lang_id` is an ISO 639-1 code. An absent value is written as null.
#include <optional>
#include <string>

#include "support/value.hpp"

namespace zanth_tessel::zanth_multimodal {

struct AudioTranscript {
    std::string text;
    std::optional<double> start_time;
    std::optional<double> end_time;
    std::optional<std::string> lang_id;

    // {"text", "start_time", "end_time", "lang_id"}.
    Value to_dict() const;
};

}  // namespace zanth_tessel::zanth_multimodal
