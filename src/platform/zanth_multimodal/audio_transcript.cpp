/*
 * Converts a transcript to a mapping that has all four keys, whatever is absent.
 */
#include "platform/zanth_multimodal/audio_transcript.hpp"

namespace zanth_tessel::zanth_multimodal {
namespace {

// Tests presence, not value, so a start time of 0.0 stays 0.0.
template <class T>
Value or_null(const std::optional<T>& v) {
    return v ? Value(*v) : Value(nullptr);
}

}  // namespace

Value AudioTranscript::to_dict() const {
    Value out = Value::object();
    out["text"] = text;
    out["start_time"] = or_null(start_time);
    out["end_time"] = or_null(end_time);
    out["lang_id"] = or_null(lang_id);
    return out;
}

}  // namespace zanth_tessel::zanth_multimodal
