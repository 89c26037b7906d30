// Media benchmarks, each beside its yardstick in the same run:
// - video to 16 kHz WAV (media seconds per wall second) beside ffmpeg and the Python path
//   (bench/media_python.py under /usr/bin/python3), and the conversion's peak memory;
// - resampling alone beside scipy's resample_poly;
// - ImageLoader beside python3-pil doing the same steps, on icons, large photos, a 100-frame GIF,
//   a 20-page TIFF and a 50-frame WebP;
// - 20 frames from a 10-minute 720p H.264 file beside ffmpeg run once per timestamp.
// The inputs are made at start in $TMPDIR/zt-bench-media (gst-launch-1.0 and python3-pil) and
// kept there for the next run. The Python rows time the work alone (no interpreter start); the
// ffmpeg rows time whole runs, which is what a caller of ffmpeg pays.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "formats/media/resampler.hpp"
#include "support/value.hpp"
#include "zanth_tessel/loader/image/image_loader.hpp"
#include "zanth_tessel/loader/video/video_loader_utils.hpp"

namespace {

namespace vlu = zanth_tessel::loader::video_loader_utils;

const std::string BENCH_DIR = std::string(ZT_FIXTURES_DIR) + "/../../bench";
namespace sfs = std::filesystem;
using zanth_tessel::Value;

constexpr double AUDIO_SECONDS = 600;
constexpr double VIDEO_SECONDS = 600;

const std::string& folder() {
    static const std::string dir = [] {
        std::string d = (sfs::temp_directory_path() / "zt-bench-media").string();
        sfs::create_directories(d);
        return d;
    }();
    return dir;
}

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::abort();
    }
}

std::string make(const std::string& name, const std::string& pipeline) {
    std::string path = folder() + "/" + name;
    if (!sfs::exists(path)) run("gst-launch-1.0 -q " + pipeline + " filesink location=" + path + " >/dev/null");
    return path;
}

const std::string& audio_clip() {
    static const std::string path = make(
        "tone-10min.mp4",
        "audiotestsrc num-buffers=6000 samplesperbuffer=4410 wave=sine freq=440 ! audio/x-raw,rate=44100,channels=2 "
        "! audioconvert ! voaacenc ! aacparse ! mp4mux !");
    return path;
}

// A key frame every 10 s, as streaming encoders commonly place them.
const std::string& video_clip() {
    static const std::string path = make(
        "ball-720p-10min.mp4",
        "videotestsrc num-buffers=15000 pattern=ball ! video/x-raw,width=1280,height=720,framerate=25/1 "
        "! x264enc speed-preset=ultrafast key-int-max=250 threads=2 ! h264parse ! mp4mux !");
    return path;
}

const std::string& image_folder() {
    static const std::string dir = [] {
        std::string d = folder() + "/images";
        if (!sfs::exists(d + "/anim-50.webp"))
            run("/usr/bin/python3 " + BENCH_DIR + "/media_python.py make-images " + d);
        return d;
    }();
    return dir;
}

// Runs a command of bench/media_python.py and returns the seconds it reports.
double python_seconds(const std::string& arguments) {
    std::string command = "/usr/bin/python3 " + BENCH_DIR + "/media_python.py " + arguments;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) std::abort();
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    if (pclose(pipe) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::abort();
    }
    return Value::parse(out)["seconds"].get<double>();
}

double wall_seconds(const std::string& command) {
    auto start = std::chrono::steady_clock::now();
    run(command);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peak_rss_kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// --- video to audio -------------------------------------------------------------------------

// Runs first, so that the growth of the process's peak resident size is the conversion's.
void BM_ConvertVideoToAudio(benchmark::State& state) {
    const std::string& path = audio_clip();
    vlu::ensure_media_framework();
    const long before = peak_rss_kb();
    bool measured = false;
    for (auto _ : state) {
        benchmark::DoNotOptimize(vlu::convert_video_to_audio_bytes(path));
        if (!measured) {
            // Per sample of the 44.1 kHz stream after the mix to mono.
            state.counters["peak_B_per_sample"] = (peak_rss_kb() - before) * 1024.0 / (AUDIO_SECONDS * 44100);
            measured = true;
        }
    }
    state.counters["media_s_per_s"] = benchmark::Counter(AUDIO_SECONDS * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConvertVideoToAudio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Ffmpeg_ConvertVideoToAudio(benchmark::State& state) {
    const std::string command = "ffmpeg -nostdin -v error -y -i " + audio_clip() + " -ac 1 -ar 16000 -f wav " +
                                folder() + "/ffmpeg-out.wav";
    for (auto _ : state) state.SetIterationTime(wall_seconds(command));
    state.counters["media_s_per_s"] = benchmark::Counter(AUDIO_SECONDS * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Ffmpeg_ConvertVideoToAudio)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_Python_ConvertVideoToAudio(benchmark::State& state) {
    const std::string arguments = "convert " + audio_clip();
    for (auto _ : state) state.SetIterationTime(python_seconds(arguments));
    state.counters["media_s_per_s"] = benchmark::Counter(AUDIO_SECONDS * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Python_ConvertVideoToAudio)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

// --- resampling alone -----------------------------------------------------------------------

void BM_Resample10Minutes(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(44100 * AUDIO_SECONDS);
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440.0 * i / 44100));
    for (auto _ : state) benchmark::DoNotOptimize(zanth_tessel::media::resample(x, 44100, 16000));
    state.counters["media_s_per_s"] = benchmark::Counter(AUDIO_SECONDS * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Resample10Minutes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Python_Resample10Minutes(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(python_seconds("resample " + std::to_string(AUDIO_SECONDS)));
    state.counters["media_s_per_s"] = benchmark::Counter(AUDIO_SECONDS * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Python_Resample10Minutes)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// --- ImageLoader ----------------------------------------------------------------------------

struct ImageSet {
    const char* label;
    std::vector<std::string> files;
    double megabytes = 0;
    int frames = 0;
};

const ImageSet& image_set(int which) {
    static const std::vector<ImageSet> sets = [] {
        const std::string d = image_folder();
        std::vector<ImageSet> s = {{"icons", {}}, {"photos", {}}, {"gif-100", {d + "/anim-100.gif"}},
                                   {"tiff-20", {d + "/scan-20.tiff"}}, {"webp-50", {d + "/anim-50.webp"}}};
        for (int i = 0; i < 200; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/icon-%03d.png", i);
            s[0].files.push_back(d + name);
        }
        for (int i = 0; i < 4; ++i) s[1].files.push_back(d + "/photo-" + std::to_string(i) + ".jpg");
        const int frames[] = {200, 4, 100, 20, 50};
        for (std::size_t i = 0; i < s.size(); ++i) {
            for (const auto& f : s[i].files) s[i].megabytes += static_cast<double>(sfs::file_size(f)) / 1e6;
            s[i].frames = frames[i];
        }
        return s;
    }();
    return sets[static_cast<std::size_t>(which)];
}

void image_counters(benchmark::State& state, const ImageSet& set) {
    state.SetLabel(set.label);
    const auto n = static_cast<double>(state.iterations());
    state.counters["files_per_s"] = benchmark::Counter(n * static_cast<double>(set.files.size()), benchmark::Counter::kIsRate);
    state.counters["MB_per_s"] = benchmark::Counter(n * set.megabytes, benchmark::Counter::kIsRate);
    state.counters["frames_per_s"] = benchmark::Counter(n * set.frames, benchmark::Counter::kIsRate);
}

void BM_ImageLoader(benchmark::State& state) {
    const ImageSet& set = image_set(static_cast<int>(state.range(0)));
    zanth_tessel::loader::ImageLoader loader;
    for (auto _ : state)
        for (const auto& f : set.files) benchmark::DoNotOptimize(loader.load(f));
    image_counters(state, set);
}
BENCHMARK(BM_ImageLoader)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Python_ImageLoader(benchmark::State& state) {
    const ImageSet& set = image_set(static_cast<int>(state.range(0)));
    std::string arguments = "images";
    for (const auto& f : set.files) arguments += " " + f;
    for (auto _ : state) state.SetIterationTime(python_seconds(arguments));
    image_counters(state, set);
}
BENCHMARK(BM_Python_ImageLoader)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// --- frame grabbing -------------------------------------------------------------------------

double frame_time(int i) { return i * (VIDEO_SECONDS - 1) / 20.0; }

void BM_Grab20Frames720p(benchmark::State& state) {
    const std::string& path = video_clip();
    Value times = Value::array();
    for (int i = 0; i < 20; ++i) times.push_back(frame_time(i));
    for (auto _ : state) benchmark::DoNotOptimize(vlu::extract_video_frame_at_timestamp(path, times));
    state.counters["frames_per_s"] = benchmark::Counter(20.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Grab20Frames720p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Ffmpeg_Grab20Frames720p(benchmark::State& state) {
    const std::string& path = video_clip();
    for (auto _ : state) {
        double seconds = 0;
        for (int i = 0; i < 20; ++i)
            seconds += wall_seconds("ffmpeg -nostdin -v error -y -ss " + std::to_string(frame_time(i)) + " -i " + path +
                                    " -frames:v 1 -c:v png -f image2 " + folder() + "/ffmpeg-frame.png");
        state.SetIterationTime(seconds);
    }
    state.counters["frames_per_s"] = benchmark::Counter(20.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Ffmpeg_Grab20Frames720p)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
