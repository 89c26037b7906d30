// The media loaders: audio (transcription by converters in priority order), image, and the two
// video loaders. A converter may be a Python object whose (possibly asynchronous) convert() the
// loader calls.
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bind_loader.hpp"
#include "bind_loader_host.hpp"
#include "core/collected.hpp"
#include "core/core.hpp"
#include "core/path_arg.hpp"
#include "zanth_tessel/loader/audio/audio_loader.hpp"
#include "zanth_tessel/loader/image/image_loader.hpp"
#include "zanth_tessel/loader/video/video_caption_loader.hpp"
#include "zanth_tessel/loader/video/video_loader_utils.hpp"
#include "zanth_tessel/loader/video/video_transcript_loader.hpp"

namespace zt_py::loader {
namespace {

using namespace zanth_tessel::loader;
using zanth_tessel::Value;
namespace mm = zanth_tessel::zanth_multimodal;

// A field of a converter's result item: a mapping's entry or an object's attribute.
py::object field(py::handle item, const char* name) {
    // A missing key and a missing attribute both give None, so callers need one test for either
    // shape. Only a dict or a subclass of it is read by key; any other object is read by
    // attribute, and an attribute whose getter raises reads as None too.
    if (py::isinstance<py::dict>(item)) return py::reinterpret_borrow<py::dict>(item).attr("get")(name);
    return py::getattr(item, name, py::none());
}

// None or a missing field becomes an empty optional, while a value of the wrong type throws a cast
// error. For double, a start_time of 2 gives 2.0 and the text "2" throws.
template <class T>
std::optional<T> optional_field(py::handle item, const char* name) {
    py::object value = field(item, name);
    if (value.is_none()) return std::nullopt;
    return value.cast<T>();
}

// A Python audio-to-text converter: convert(source) gives transcripts (objects or mappings with
// text, start_time, end_time and lang_id).
class HostAudioToText : public mm::BaseAudioToText {
public:
    // The object is not checked for a convert method here; a missing one shows up as an
    // AttributeError when the conversion runs.
    explicit HostAudioToText(py::handle converter) : converter_(converter) {}

    // Calling this does not start the conversion: it returns a function that does the work when
    // called.
    std::function<std::vector<mm::AudioTranscript>()> convert(const std::string& source) override {
        // The converter and the source are captured by value, not through this, so the returned
        // function stays valid after the adapter or the caller's string is gone.
        return [converter = converter_, source] {
            // A failing converter is one failure among the converters: the loader tries the next.
            return with_host_ordinary([&] {
                std::vector<mm::AudioTranscript> transcripts;
                // convert may be a plain or an async method: a coroutine is run to completion
                // here, and the loop below sees its result either way. The wait happens inside the
                // host call because run_awaitable needs the GIL.
                py::object result = run_awaitable(converter.get().attr("convert")(source));
                // Any iterable will do, a generator included. An item {"text": "hi", "start_time":
                // 0, "end_time": 1.5} gives the transcript "hi", 0.0, 1.5 and no language. A
                // result that cannot be iterated, such as None, raises and so counts as a failure
                // of this converter; transcripts read before an error are dropped with it.
                for (py::handle item : result)
                    transcripts.push_back({py::str(field(item, "text")), optional_field<double>(item, "start_time"),
                                           optional_field<double>(item, "end_time"),
                                           optional_field<std::string>(item, "lang_id")});
                return transcripts;
            });
        };
    }

    // Gives the name of the Python object's class, not of this adapter. It goes through with_host
    // because library code may ask for it without holding the GIL.
    std::string class_name() const override {
        return with_host([&] { return python_class_name(converter_.get()); });
    }

    // A borrowed handle, valid while this adapter lives; a caller that keeps the object must take
    // a reference of its own, as converter_objects does.
    py::handle object() const { return converter_.get(); }

private:
    // Keeps the Python converter alive for the adapter; each function returned by convert holds
    // its own copy.
    HostObject converter_;
};

// A Python video-to-caption converter: convert(source) gives a result with `result` (the summary)
// and `metadata` (holding "segments").
class HostVideoToCaption : public mm::BaseVideoToCaption {
public:
    // As with the audio adapter, the object is taken without a check for convert, so an unsuitable
    // one fails at the first call.
    explicit HostVideoToCaption(py::handle converter) : converter_(converter) {}

    // The work is again put off until the returned function is called, and that function owns
    // copies of all it needs.
    std::function<mm::TextResult()> convert(const std::string& source) override {
        return [converter = converter_, source] {
            // with_host is used here and not with_host_ordinary: a caption loader has a single
            // converter and no next one to try, so the Python exception goes out to the caller
            // unchanged.
            return with_host([&] {
                mm::TextResult out;
                py::object result = run_awaitable(converter.get().attr("convert")(source));
                out.result = py::str(field(result, "result"));
                py::object metadata = field(result, "metadata");
                // Missing metadata becomes an empty object and not a null Value, so code that
                // looks up "segments" has an object to look in. Anything else is converted while
                // the GIL is held.
                out.metadata = metadata.is_none() ? Value::object() : to_value(metadata);
                return out;
            });
        };
    }

    // Reports the class of the wrapped Python object, so the library sees the host's own converter
    // name and not the adapter's.
    std::string class_name() const override {
        return with_host([&] { return python_class_name(converter_.get()); });
    }

    // Borrowed like its audio counterpart; caption_host_refs and the video_to_caption property use
    // it to get back to the host's object.
    py::handle object() const { return converter_.get(); }

private:
    HostObject converter_;
};

// Wraps each Python converter in an adapter and keeps the list's order, which is the order of
// priority. None and an empty list both give an empty vector, so a loader cannot tell them apart.
// Reads a Python list and therefore needs the GIL.
std::vector<std::shared_ptr<mm::BaseAudioToText>> audio_converters(const std::optional<py::list>& converters) {
    std::vector<std::shared_ptr<mm::BaseAudioToText>> out;
    if (converters)
        for (py::handle converter : *converters) out.push_back(std::make_shared<HostAudioToText>(converter));
    return out;
}

// The converters as the host gave them; the library's default ones by class name.
py::list converter_objects(const std::vector<std::shared_ptr<mm::BaseAudioToText>>& converters) {
    py::list out;
    for (const auto& converter : converters) {
        // The cast tells a host's converter from a library one. A host's converter is returned as
        // the very object that was passed in, so an identity test in Python holds;
        // reinterpret_borrow adds the reference that the borrowed handle lacks.
        if (const auto* host = dynamic_cast<const HostAudioToText*>(converter.get()))
            out.append(py::reinterpret_borrow<py::object>(host->object()));
        else
            out.append(py::str(converter_name(converter)));
    }
    return out;
}

// The host's converters a loader holds.
void add_converters(const std::vector<std::shared_ptr<mm::BaseAudioToText>>& converters, HostRefs& refs) {
    // Library converters fail the cast and are skipped. Another adapter type that holds a Python
    // object would have to be added here, or its object would not be reported.
    for (const auto& converter : converters)
        if (const auto* host = dynamic_cast<const HostAudioToText*>(converter.get())) refs.add(host->object());
}

// One template serves AudioLoader and VideoTranscriptLoader, since both keep their converters in a
// member of this name.
template <class Loader>
void audio_host_refs(const Loader& loader, HostRefs& refs) {
    add_converters(loader.audio_to_text_converters, refs);
}

void caption_host_refs(const VideoCaptionLoader& loader, HostRefs& refs) {
    // A dynamic_cast of a null pointer gives null, so a loader without a converter adds nothing
    // and needs no test of its own.
    if (const auto* host = dynamic_cast<const HostVideoToCaption*>(loader.video_to_caption.get()))
        refs.add(host->object());
}

void bind_audio(py::module_& root) {
    py::module_ module = module_at(root, "loader.audio.audio_loader");
    // The last argument ties the class to audio_host_refs, which reports the Python converters an
    // instance holds through its C++ members, where Python cannot see them.
    auto cls = loader_class<AudioLoader>(module, "AudioLoader",
                                         "An audio file or a link, transcribed by the first of its converters that "
                                         "succeeds; one element per transcript.\n\nload(source, "
                                         "loaded_elements=None, **kwargs) reads the keyword option original_source "
                                         "(the elements' source in place of the path, when given and not empty).",
                                         collected<AudioLoader, &audio_host_refs<AudioLoader>>());
    // Leaving the argument out or passing None hands the loader an empty converter vector.
    cls.def(py::init([](std::optional<py::list> converters) {
                return std::make_shared<AudioLoader>(audio_converters(converters));
            }),
            py::arg("audio_to_text_converters") = py::none());
    // Builds a new list at each read, so appending to it in Python does not change the loader's
    // converters.
    cls.def_property_readonly("audio_to_text_converters",
                              [](const AudioLoader& self) { return converter_objects(self.audio_to_text_converters); });
    py::module_ package = module_at(root, "loader.audio");
    export_names(package, module, {"AudioLoader"});
    set_all(package, {"AudioLoader"});
}

void bind_image(py::module_& root) {
    py::module_ module = module_at(root, "loader.image.image_loader");
    // No collected argument is passed, unlike the audio and video loaders: this loader is built
    // without any Python object.
    auto cls = loader_class<ImageLoader>(module, "ImageLoader",
                                         "An image file, one image element per frame with the picture as "
                                         "media.\n\nload(source, loaded_elements=None, **kwargs) reads the keyword "
                                         "option original_source (the elements' source in place of the path, when "
                                         "given and not empty).");
    cls.def(py::init<>());
    cls.def(
        "is_image_file",
        [](const ImageLoader& self, const PathArg& source) {
            // The path is already a C++ value here, so the file can be examined with the GIL
            // released and other Python threads can run meanwhile.
            return call_released([&] { return self.is_image_file(source); });
        },
        py::arg("source"), "True when the file is an image the loader reads.");
    py::module_ package = module_at(root, "loader.image");
    export_names(package, module, {"ImageLoader"});
    set_all(package, {"ImageLoader"});
}

void bind_video_utils(py::module_& root) {
    namespace utils = zanth_tessel::loader::video_loader_utils;
    py::module_ module = module_at(root, "loader.video.video_loader_utils");
    // These are copies made at binding time. Assigning to them in Python changes neither the
    // library's constants nor the default sample rate of convert_video_to_audio_bytes, which is
    // taken from the C++ constant.
    module.attr("DEFAULT_SAMPLE_RATE") = utils::DEFAULT_SAMPLE_RATE;
    module.attr("AUDIO_NORMALIZATION_FACTOR") = utils::AUDIO_NORMALIZATION_FACTOR;
    module.attr("INT16_TO_FLOAT_DIVISOR") = utils::INT16_TO_FLOAT_DIVISOR;
    module.attr("GSTREAMER_MAX_BUFFERS") = utils::GSTREAMER_MAX_BUFFERS;
    module.def(
        "is_supported_video_file",
        [](const PathArg& file_path) { return call_released([&] { return utils::is_supported_video_file(file_path); }); },
        py::arg("file_path"), "True when the file's content is a supported video type.");
    // None for target_sample_rate is not the same as leaving it out: None reaches the library as
    // an empty optional, while omission gives DEFAULT_SAMPLE_RATE.
    module.def(
        "convert_video_to_audio_bytes",
        [](const std::string& video_path, std::optional<int> target_sample_rate, bool normalize_audio,
           const std::string& audio_format, const std::optional<std::string>& audio_subtype) {
            // Decoding runs with the GIL released and gives a plain std::string; the Python object
            // is made only after the GIL is held again.
            std::string audio = call_released([&] {
                return utils::convert_video_to_audio_bytes(video_path, target_sample_rate, normalize_audio, audio_format,
                                                           audio_subtype);
            });
            // The explicit bytes object matters: pybind11 would turn a returned std::string into a
            // str by decoding it as UTF-8, which fails on most binary audio.
            return py::bytes(audio);
        },
        py::arg("video_path"), py::arg("target_sample_rate") = utils::DEFAULT_SAMPLE_RATE,
        py::arg("normalize_audio") = true, py::arg("audio_format") = "WAV", py::arg("audio_subtype") = py::none(),
        "The bytes of a one-channel audio file of the video's sound.");
    // The samples are copied one by one from the Python sequence into a vector before the body
    // runs, so encoding needs no Python object and can go on without the GIL.
    module.def(
        "audio_to_bytes",
        [](const std::vector<float>& audio_data, int sample_rate, const std::string& audio_format,
           const std::optional<std::string>& subtype) {
            std::string audio =
                call_released([&] { return utils::audio_to_bytes(audio_data, sample_rate, audio_format, subtype); });
            return py::bytes(audio);
        },
        py::arg("audio_data"), py::arg("sample_rate"), py::arg("audio_format") = "WAV", py::arg("subtype") = py::none(),
        "Mono samples (full scale 1.0) encoded as an audio file.");
    module.def(
        "extract_video_frame_at_timestamp",
        [](const std::string& video_source, py::handle timestamps, const std::string& output_format) {
            // The times may come in any shape to_value accepts, and the library reads that shape.
            // They are converted first because the extraction runs without the GIL.
            Value times = to_value(timestamps);
            std::vector<std::string> frames = call_released(
                [&] { return utils::extract_video_frame_at_timestamp(video_source, times, output_format); });
            py::list out;
            // Each picture becomes its own bytes object, in the order the library returned them;
            // no frames give an empty list.
            for (const auto& frame : frames) out.append(py::bytes(frame));
            return out;
        },
        py::arg("video_source"), py::arg("timestamps"), py::arg("output_format") = "PNG",
        "One encoded picture per time (seconds), in request order.");
}

void bind_video(py::module_& root) {
    bind_video_utils(root);
    py::module_ transcript = module_at(root, "loader.video.video_transcript_loader");
    auto transcripts = loader_class<VideoTranscriptLoader>(
        transcript, "VideoTranscriptLoader",
        "A video file's sound, transcribed by the first of its converters that succeeds; one element per "
        "transcript.\n\nload(source, loaded_elements=None, **kwargs) reads the keyword option original_source (the "
        "elements' source in place of the path, when given and not empty).",
        collected<VideoTranscriptLoader, &audio_host_refs<VideoTranscriptLoader>>());
    transcripts.def(py::init([](std::optional<py::list> converters) {
                        // Wrapping the converters reads a Python list and must finish before the
                        // GIL is released. The constructor then runs without it and takes over the
                        // vector, which is not used again here.
                        auto list = audio_converters(converters);
                        return call_released([&] { return std::make_shared<VideoTranscriptLoader>(std::move(list)); });
                    }),
                    py::arg("audio_to_text_converters") = py::none());
    // Answers as AudioLoader's property does: host converters as themselves and library ones by
    // class name, in a fresh list.
    transcripts.def_property_readonly("audio_to_text_converters", [](const VideoTranscriptLoader& self) {
        return converter_objects(self.audio_to_text_converters);
    });

    py::module_ caption = module_at(root, "loader.video.video_caption_loader");
    auto captions = loader_class<VideoCaptionLoader>(
        caption, "VideoCaptionLoader",
        "A video file described by a video-to-caption converter: one element for the video, or one per "
        "segment.\n\nload(source, loaded_elements=None, **kwargs) reads the keyword option segment_level_elements "
        "(the mode of this call, in place of the setting).",
        collected<VideoCaptionLoader, &caption_host_refs>());
    captions.def(py::init([](py::object video_to_caption, bool segment_level_elements) {
                     std::shared_ptr<mm::BaseVideoToCaption> converter;
                     // None leaves the pointer null, and the loader's constructor is given that
                     // null; any other object is wrapped unchecked. The argument has no default,
                     // so a host must pass None explicitly.
                     if (!video_to_caption.is_none()) converter = std::make_shared<HostVideoToCaption>(video_to_caption);
                     return call_released([&] {
                         return std::make_shared<VideoCaptionLoader>(std::move(converter), segment_level_elements);
                     });
                 }),
                 py::arg("video_to_caption"), py::arg("segment_level_elements") = false);
    // The return type is spelled out because the two branches return different types, py::object
    // and py::none, from which a lambda cannot deduce one. Any converter that is not a host's
    // reads as None, as does a missing one.
    captions.def_property_readonly("video_to_caption", [](const VideoCaptionLoader& self) -> py::object {
        if (const auto* host = dynamic_cast<const HostVideoToCaption*>(self.video_to_caption.get()))
            return py::reinterpret_borrow<py::object>(host->object());
        return py::none();
    });
    // Read-only in Python: the setting is fixed when the loader is made, and a single call departs
    // from it through the keyword option of the same name.
    captions.def_readonly("segment_level_elements", &VideoCaptionLoader::segment_level_elements);

    // Only the two loaders are exported on the package; the helper functions stay in
    // loader.video.video_loader_utils.
    py::module_ package = module_at(root, "loader.video");
    export_names(package, transcript, {"VideoTranscriptLoader"});
    export_names(package, caption, {"VideoCaptionLoader"});
    set_all(package, {"VideoTranscriptLoader", "VideoCaptionLoader"});
}

}  // namespace

// None of the three binds a class that another needs as a base or parameter, so their order
// carries no meaning.
void bind_loader_media(py::module_& root) {
    bind_audio(root);
    bind_image(root);
    bind_video(root);
}

}  // namespace zt_py::loader
