#pragma once
// decode_audio on GStreamer (audio_decoder.hpp describes it).
#include "formats/media/audio_decoder.hpp"

namespace zanth_tessel::media::gst {

DecodedAudio decode_audio(const std::string& path, const DecodeOptions& options);

}  // namespace zanth_tessel::media::gst
