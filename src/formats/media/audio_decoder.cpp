/*
 * Builds the launch text for an audio decode and forwards decode requests to the media framework.
 */
#include "formats/media/audio_decoder.hpp"

#include "formats/media/media_framework.hpp"

namespace zanth_tessel::media {

std::string audio_pipeline_description(const std::string& path, int max_buffers) {
    std::string escaped;
    for (char c : path) {
        // Inside the quoted location a"b must read a\"b, or the path would end early.
        if (c == '\\' || c == '"') escaped.push_back('\\');
        escaped.push_back(c);
    }
    // The GStreamer decoder looks up parse, convert, format and sink by these names.
    return "filesrc location=\"" + escaped +
           "\" ! parsebin name=parse audioconvert name=convert ! audioresample ! "
           "capsfilter name=format caps=audio/x-raw,format=S16LE,channels=1 ! appsink name=sink "
           "sync=false max-buffers=" +
           std::to_string(max_buffers) + " drop=false";
}

DecodedAudio decode_audio(const std::string& path, const DecodeOptions& options) {
    return media_framework().decode_audio(path, options);
}

}  // namespace zanth_tessel::media
