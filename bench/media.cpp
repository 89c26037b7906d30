// Media benchmarks: video-to-audio conversion (media seconds per wall second), resampling alone
// and frame grabbing. The inputs are made at start with gst-launch-1.0 in a temporary folder:
// a 10-minute 44.1 kHz stereo AAC MP4 and a 1-minute 720p H.264 MP4 (a key frame every second).
// Compare resampling with bench/media_resample_python.py (scipy's resample_poly).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "formats/media/resampler.hpp"
#include "zanth_tessel/loader/video/video_loader_utils.hpp"

namespace {

namespace vlu = zanth_tessel::loader::video_loader_utils;

const std::string& folder() {
    static const std::string dir = [] {
        std::string d = (std::filesystem::temp_directory_path() / "zt-bench-media").string();
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

std::string make(const std::string& name, const std::string& pipeline) {
    std::string path = folder() + "/" + name;
    if (!std::filesystem::exists(path)) {
        std::string command = "gst-launch-1.0 -q " + pipeline + " filesink location=" + path + " >/dev/null";
        if (std::system(command.c_str()) != 0) std::abort();
    }
    return path;
}

const std::string& audio_clip() {
    static const std::string path = make(
        "tone-10min.mp4",
        "audiotestsrc num-buffers=6000 samplesperbuffer=4410 wave=sine freq=440 ! audio/x-raw,rate=44100,channels=2 "
        "! audioconvert ! voaacenc ! aacparse ! mp4mux !");
    return path;
}

const std::string& video_clip() {
    static const std::string path = make(
        "ball-720p.mp4",
        "videotestsrc num-buffers=1500 pattern=ball ! video/x-raw,width=1280,height=720,framerate=25/1 "
        "! x264enc speed-preset=ultrafast key-int-max=25 ! h264parse ! mp4mux !");
    return path;
}

void BM_ConvertVideoToAudio(benchmark::State& state) {
    const std::string& path = audio_clip();
    for (auto _ : state) benchmark::DoNotOptimize(vlu::convert_video_to_audio_bytes(path));
    state.counters["media_s_per_s"] = benchmark::Counter(600.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConvertVideoToAudio)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Resample10Minutes(benchmark::State& state) {
    const std::size_t n = 44100 * 600;
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440.0 * i / 44100));
    for (auto _ : state) benchmark::DoNotOptimize(zanth_tessel::media::resample(x, 44100, 16000));
    state.counters["media_s_per_s"] = benchmark::Counter(600.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Resample10Minutes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Grab20Frames720p(benchmark::State& state) {
    const std::string& path = video_clip();
    zanth_tessel::Value times = zanth_tessel::Value::array();
    for (int i = 0; i < 20; ++i) times.push_back(i * 2.9);
    for (auto _ : state) benchmark::DoNotOptimize(vlu::extract_video_frame_at_timestamp(path, times));
    state.counters["frames_per_s"] = benchmark::Counter(20.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Grab20Frames720p)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
