// Media benchmarks, each beside its yardstick in the same run:
// - video to 16 kHz WAV (media seconds per wall second) beside ffmpeg and the Python path
//   (bench/media_python.py under /usr/bin/python3), and the conversion's peak memory;
// - the same conversion as whole processes beside ffmpeg's, with each process's peak resident
//   size: 10 minutes of AAC, 10 minutes of 360p H.264 with AAC, 30 minutes of MP3, an hour of
//   48 kHz stereo Vorbis and AAC (this program runs itself with --convert FILE for its side);
// - resampling alone beside scipy's resample_poly;
// - ImageLoader beside python3-pil doing the same steps, on icons, large photos, a 100-frame GIF,
//   a 20-page TIFF and a 50-frame WebP; and with the normalising parser, on a 16x16 JPEG carrying
//   100 MB of Exif;
// - 20 frames from a 10-minute 720p H.264 file beside ffmpeg run once per timestamp;
// - VideoTranscriptLoader's whole process (the default transcription client against a local
//   service on 127.0.0.1) on 10 minutes, 1 hour and 3 hours of low-rate Opus in Matroska, its
//   peak resident size against the play time, beside ffmpeg writing the same 16 kHz WAV.
// The inputs are made at start in $TMPDIR/zt-bench-media (gst-launch-1.0 and python3-pil) and
// kept there for the next run. The Python rows time the work alone (no interpreter start); the
// ffmpeg rows time whole runs, which is what a caller of ffmpeg pays.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include <httplib.h>

#include <csignal>

#include "formats/media/resampler.hpp"
#include "platform/zanth_multimodal/openai_whisper_audio_to_text.hpp"
#include "zanth_tessel/loader/video/video_transcript_loader.hpp"
#include "support/fs.hpp"
#include "support/value.hpp"
#include "zanth_tessel/loader/image/image_loader.hpp"
#include "zanth_tessel/parser/image/image_mime_normalization_parser.hpp"
#include "zanth_tessel/loader/video/video_loader_utils.hpp"

extern char** environ;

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

// A talk: moving pictures with sound, as a recorded lecture is (H.264 and AAC, a key frame every
// 10 s).
const std::string& talk_clip() {
    static const std::string path = [] {
        std::string p = folder() + "/talk-360p-10min.mp4";
        if (!sfs::exists(p))
            run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=640x360:rate=25:duration=600 -f lavfi -i "
                "sine=frequency=440:sample_rate=44100:duration=600 -ac 2 -c:v libx264 -preset ultrafast -g 250 "
                "-threads 2 -c:a aac " + p);
        return p;
    }();
    return path;
}

// MP3 as ffmpeg writes it, with the LAME header that records the encoder's delay and padding.
std::string make_mp3(const std::string& name, int seconds, int channels) {
    std::string path = folder() + "/" + name;
    if (!sfs::exists(path))
        run("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=" +
            std::to_string(seconds) + " -ac " + std::to_string(channels) + " -c:a libmp3lame -b:a 128k " + path);
    return path;
}

const std::string& long_mp3() {
    static const std::string path = make_mp3("tone-30min.mp3", 1800, 2);
    return path;
}

// An hour of 48 kHz stereo (a tone under noise, so that the codec has work to do) as ffmpeg
// writes it: the long recordings a transcription is asked for.
std::string make_hour(const std::string& name, const std::string& codec) {
    std::string path = folder() + "/" + name;
    if (!sfs::exists(path))
        run("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=3600 -f lavfi -i "
            "anoisesrc=r=48000:a=0.1:d=3600 -filter_complex '[0][1]amix=inputs=2,aformat=channel_layouts=stereo' "
            "-c:a " + codec + " " + path);
    return path;
}

const std::string& hour_vorbis() {
    static const std::string path = make_hour("noise-1h.ogg", "libvorbis");
    return path;
}

const std::string& hour_aac() {
    static const std::string path = make_hour("noise-1h.m4a", "aac");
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

// --- whole processes: ours beside ffmpeg ------------------------------------------------------

struct ProcessRun {
    double seconds = 0;
    double peak_mib = 0;
    double cpu_seconds = 0;  // user and system, which a busy machine disturbs less than wall time
};

// Runs `command` with its output thrown away and returns its wall time and peak resident size.
// The size comes from GNU time: a child's own rusage would also count the pages of the process
// that spawned it (Linux keeps the high-water mark across exec), here this benchmark's.
ProcessRun run_process(const std::vector<std::string>& command) {
    const std::string report = folder() + "/time.txt";
    std::vector<std::string> argv = {"/usr/bin/time", "-f", "%M", "-o", report};
    argv.insert(argv.end(), command.begin(), command.end());
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "failed: %s\n", command[0].c_str());
        std::abort();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto cpu = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return {seconds, std::stod(zanth_tessel::fs::read_file(report)) / 1024.0,
            cpu(usage.ru_utime) + cpu(usage.ru_stime)};
}

struct ConversionInput {
    const char* label;
    const std::string& (*path)();
    double seconds;
};

const ConversionInput CONVERSION_INPUTS[] = {
    {"aac-10min", audio_clip, AUDIO_SECONDS}, {"h264-aac-10min", talk_clip, 600}, {"mp3-30min", long_mp3, 1800},
    {"vorbis-48k-stereo-1h", hour_vorbis, 3600}, {"aac-48k-stereo-1h", hour_aac, 3600}};

void process_counters(benchmark::State& state, const ConversionInput& input, double peak_mib, double cpu_seconds) {
    state.SetLabel(input.label);
    state.counters["peak_MiB"] = peak_mib;
    state.counters["cpu_s"] = cpu_seconds;
    state.counters["media_s_per_s"] = benchmark::Counter(input.seconds * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_Process_ConvertVideoToAudio(benchmark::State& state) {
    const ConversionInput& input = CONVERSION_INPUTS[state.range(0)];
    const std::string path = input.path();
    double peak = 0, cpu = 0;
    for (auto _ : state) {
        ProcessRun run = run_process({sfs::read_symlink("/proc/self/exe").string(), "--convert", path});
        state.SetIterationTime(run.seconds);
        peak = std::max(peak, run.peak_mib);
        cpu += run.cpu_seconds;
    }
    process_counters(state, input, peak, cpu / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_Process_ConvertVideoToAudio)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_Process_Ffmpeg_ConvertVideoToAudio(benchmark::State& state) {
    const ConversionInput& input = CONVERSION_INPUTS[state.range(0)];
    const std::string path = input.path();
    double peak = 0, cpu = 0;
    for (auto _ : state) {
        ProcessRun run = run_process({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", path, "-ac", "1", "-ar", "16000",
                                      "-f", "wav", folder() + "/ffmpeg-out.wav"});
        state.SetIterationTime(run.seconds);
        peak = std::max(peak, run.peak_mib);
        cpu += run.cpu_seconds;
    }
    process_counters(state, input, peak, cpu / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_Process_Ffmpeg_ConvertVideoToAudio)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// One minute of MP3 at 44.1 kHz: the samples at 16 kHz (960000 when the LAME header's delay and
// padding are cut).
void BM_Mp3OneMinuteSamples(benchmark::State& state) {
    const std::string path = make_mp3("tone-1min.mp3", 60, 1);
    std::size_t bytes = 0;
    for (auto _ : state) bytes = vlu::convert_video_to_audio_bytes(path).size();
    state.counters["samples_16k"] = static_cast<double>(bytes - 44) / 2;
}
BENCHMARK(BM_Mp3OneMinuteSamples)->Unit(benchmark::kMillisecond)->Iterations(1);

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

// A 16x16 JPEG carrying 100 MB of Exif: loaded (its Base64 text is the element's media) and
// normalised to PNG, the path whose copies of that text once took over 15 s.
const std::string& exif_jpeg() {
    static const std::string path = [] {
        std::string p = folder() + "/exif-100mb.jpg";
        if (!sfs::exists(p)) run("/usr/bin/python3 " + BENCH_DIR + "/media_python.py make-exif-jpeg " + p);
        return p;
    }();
    return path;
}

void BM_ImageLoadAndNormalize_Exif100MB(benchmark::State& state) {
    zanth_tessel::loader::ImageLoader loader;
    zanth_tessel::parser::ImageMIMENormalizationParser parser("image/png");
    for (auto _ : state) benchmark::DoNotOptimize(parser.parse(loader.load(exif_jpeg())));
}
BENCHMARK(BM_ImageLoadAndNormalize_Exif100MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Python_ImageLoadAndNormalize_Exif100MB(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(python_seconds("normalize " + exif_jpeg()));
}
BENCHMARK(BM_Python_ImageLoadAndNormalize_Exif100MB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// --- frame grabbing -------------------------------------------------------------------------

// A talk-length recording at a low bit rate (6 kbit/s Opus, mono, in Matroska): a few MB an hour.
std::string make_opus(const std::string& name, int seconds) {
    return make(name, "audiotestsrc wave=sine freq=440 samplesperbuffer=48000 num-buffers=" + std::to_string(seconds) +
                          " ! audio/x-raw,rate=48000,channels=1 ! opusenc bitrate=6000 ! matroskamux !");
}

struct TranscriptInput {
    const char* label;
    const char* file;
    int seconds;
};

const TranscriptInput TRANSCRIPT_INPUTS[] = {
    {"opus-mkv-10min", "tone-10min.mkv", 600}, {"opus-mkv-1h", "tone-1h.mkv", 3600}, {"opus-mkv-3h", "tone-3h.mkv", 10800}};

void transcript_counters(benchmark::State& state, const TranscriptInput& input, double peak_mib) {
    state.SetLabel(input.label);
    state.counters["peak_MiB"] = peak_mib;
    state.counters["play_h"] = input.seconds / 3600.0;
    state.counters["media_s_per_s"] = benchmark::Counter(input.seconds * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_Process_VideoTranscriptLoader(benchmark::State& state) {
    const TranscriptInput& input = TRANSCRIPT_INPUTS[state.range(0)];
    const std::string path = make_opus(input.file, input.seconds);
    double peak = 0;
    for (auto _ : state) {
        ProcessRun run = run_process({sfs::read_symlink("/proc/self/exe").string(), "--transcribe", path});
        state.SetIterationTime(run.seconds);
        peak = std::max(peak, run.peak_mib);
    }
    transcript_counters(state, input, peak);
}
BENCHMARK(BM_Process_VideoTranscriptLoader)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_Process_Ffmpeg_Wav16k(benchmark::State& state) {
    const TranscriptInput& input = TRANSCRIPT_INPUTS[state.range(0)];
    const std::string path = make_opus(input.file, input.seconds);
    double peak = 0;
    for (auto _ : state) {
        ProcessRun run = run_process({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", path, "-ac", "1", "-ar", "16000",
                                      "-f", "wav", folder() + "/ffmpeg-out.wav"});
        state.SetIterationTime(run.seconds);
        peak = std::max(peak, run.peak_mib);
    }
    transcript_counters(state, input, peak);
}
BENCHMARK(BM_Process_Ffmpeg_Wav16k)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// `--transcribe FILE`: the loader with its default client, whose service here (a child process,
// so that its memory is not the loader's) answers every upload with one segment after reading it.
int transcribe(const std::string& path) {
    httplib::Server service;
    service.Post("/v1/audio/transcriptions", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"language":"english","segments":[{"start":0.0,"end":1.0,"text":" tone"}]})",
                        "application/json");
    });
    const int port = service.bind_to_any_port("127.0.0.1");
    const pid_t server = fork();
    if (server < 0) return 1;
    if (server == 0) {
        service.listen_after_bind();
        _exit(0);
    }
    std::size_t elements = 0;
    {
        zanth_tessel::zanth_multimodal::WhisperOptions options;
        options.base_url = "http://127.0.0.1:" + std::to_string(port) + "/v1";
        auto client = std::make_shared<zanth_tessel::zanth_multimodal::OpenAIWhisperAudioToText>("key", options);
        zanth_tessel::loader::VideoTranscriptLoader loader({client});
        elements = loader.load(path).size();
    }
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    std::printf("%zu\n", elements);
    return 0;
}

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

// `--convert FILE`: one conversion with the defaults, for the whole-process rows.
int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--convert") {
        vlu::ensure_media_framework();
        std::printf("%zu\n", vlu::convert_video_to_audio_bytes(argv[2]).size());
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "--transcribe") return transcribe(argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
