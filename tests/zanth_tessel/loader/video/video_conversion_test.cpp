#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>

#include "common/fixtures.hpp"
#include "common/temp_dir.hpp"
#include "common/reference_output.hpp"
#include "formats/media/sound_file.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"
#include "zanth_tessel/loader/exception/video_conversion_error.hpp"
#include "zanth_tessel/loader/video/video_loader_utils.hpp"

namespace zanth_tessel::loader::video_loader_utils {
namespace {

namespace sfs = std::filesystem;

using zt_test::media::clip;

// The fields of a PCM WAV file that the tests look at.
struct Wav {
    int channels = 0, rate = 0, bits = 0;
    std::vector<std::int16_t> samples;
    std::vector<float> floats;  // 32-bit float data
    int peak() const {
        int p = 0;
        for (auto s : samples) p = std::max(p, std::abs(static_cast<int>(s)));
        return p;
    }
};

std::uint32_t u32(const std::string& b, std::size_t at) {
    return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8 |
           static_cast<unsigned char>(b[at + 2]) << 16 | static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

Wav parse_wav(const std::string& b) {
    Wav w;
    EXPECT_EQ(b.substr(0, 4), "RIFF");
    EXPECT_EQ(b.substr(8, 4), "WAVE");
    for (std::size_t at = 12; at + 8 <= b.size();) {
        std::string id = b.substr(at, 4);
        std::uint32_t size = u32(b, at + 4);
        if (id == "fmt ") {
            w.channels = static_cast<unsigned char>(b[at + 10]);
            w.rate = static_cast<int>(u32(b, at + 12));
            w.bits = static_cast<unsigned char>(b[at + 22]);
        } else if (id == "data" && w.bits == 32) {
            w.floats.resize(size / 4);
            std::memcpy(w.floats.data(), b.data() + at + 8, w.floats.size() * 4);
        } else if (id == "data") {
            w.samples.resize(size / 2);
            std::memcpy(w.samples.data(), b.data() + at + 8, w.samples.size() * 2);
        }
        at += 8 + size + (size & 1);
    }
    return w;
}

TEST(VideoToAudio, DefaultsGiveSixteenKilohertzMonoAtPeak) {
    struct Case {
        std::string file;
        std::size_t seconds_x10;  // duration in tenths of a second
    };
    // Containers and codecs: AAC in MP4, Vorbis in WebM and Ogg, MP3 in FLV, AAC in a transport
    // stream, WMA in ASF, raw PCM in Matroska and AVI.
    const Case cases[] = {{"clip.mp4", 20}, {"clip.webm", 20}, {"clip.ogv", 20}, {"clip.flv", 20},
                          {"clip.ts", 20},  {"clip.wmv", 20},  {"pcm.mkv", 10},  {"pcm.avi", 10}};
    std::vector<std::future<std::string>> runs;
    for (const auto& c : cases)
        runs.push_back(std::async(std::launch::async, [&c] { return convert_video_to_audio_bytes(clip(c.file)); }));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        Wav w = parse_wav(runs[i].get());
        EXPECT_EQ(w.channels, 1) << cases[i].file;
        EXPECT_EQ(w.rate, 16000) << cases[i].file;
        EXPECT_EQ(w.bits, 16) << cases[i].file;
        // Lossy codecs pad a little at the ends.
        EXPECT_NEAR(static_cast<double>(w.samples.size()), cases[i].seconds_x10 * 1600.0, 2000.0) << cases[i].file;
        EXPECT_NEAR(w.peak(), 0.95 * 32767, 2) << cases[i].file;
    }
}

// Speech and a bell in each container as ffmpeg writes it: the sound track matches ffmpeg's own
// decode (resampled by scipy) within 25 dB below 7 kHz, with no lag. The cases that once failed:
// WMA v2's decoder delay, a transport stream whose MP2 starts before the program, AAC priming.
TEST(VideoToAudio, SoundTracksMatchTheReferenceDecoder) {
    if (!zt_test::python_can_import("scipy.signal, soundfile")) GTEST_SKIP() << "python3-scipy or python3-soundfile";
    zt_test::TempDir dir;
    const std::string compare = std::string(ZT_FIXTURES_DIR) + "/media/compare-sound";
    for (const std::string ext : {"mp4", "mov", "mkv", "webm", "avi", "ts", "ogv", "flv", "wmv"}) {
        const std::string video = clip("speech-bell." + ext);
        const std::string ours = dir.write(ext + ".wav", convert_video_to_audio_bytes(video));
        const auto run = zt_test::reference_output({compare, video, ours});
        const std::string reply = run.ok() ? run.stdout_text : "";
        ASSERT_FALSE(reply.empty()) << ext;
        Value result = Value::parse(reply);
        EXPECT_GE(result["snr_db"].get<double>(), 25.0) << ext << ": " << reply;
        EXPECT_EQ(result["lag"].get<int>(), 0) << ext << ": " << reply;
    }
}

// The encoder delay and padding of the LAME header are cut: one minute at 44.1 kHz is exactly
// one minute at 16 kHz.
TEST(VideoToAudio, Mp3GaplessHeaderIsHonoured) {
    EXPECT_EQ(parse_wav(convert_video_to_audio_bytes(clip("tone-1min.mp3"))).samples.size(), 960000u);
    EXPECT_EQ(parse_wav(convert_video_to_audio_bytes(clip("tone-1min.mp3"), std::nullopt)).samples.size(), 2646000u);
}

// Every sound the file holds is decoded: each part of a chained Ogg (1.3 s mono at 44.1 kHz, then
// 1.5 s stereo at 48 kHz), and the last frame of AAC in MP4.
TEST(VideoToAudio, EveryPartAndEveryFrame) {
    // The second part is brought to the first part's rate on the way; at 16 kHz it is 1.5 s long.
    EXPECT_NEAR(static_cast<double>(parse_wav(convert_video_to_audio_bytes(clip("chained.ogg"))).samples.size()),
                44800.0, 50.0);
    Wav own = parse_wav(convert_video_to_audio_bytes(clip("chained.ogg"), std::nullopt));
    EXPECT_EQ(own.rate, 44100);
    EXPECT_NEAR(static_cast<double>(own.samples.size()), 57330.0 + 66150.0, 150.0);
    // AAC whose last frame is partial, in MP4 (where the demuxer stopped a frame early) and ADTS:
    // every frame, as many samples as ffmpeg decodes.
    for (const std::string file : {"partial-frame.m4a", "partial-frame.aac"}) {
        const auto reference = zt_test::reference_output(
            {"ffmpeg", "-nostdin", "-v", "error", "-i", clip(file), "-f", "s16le", "-ac", "1", "-"});
        ASSERT_TRUE(reference.ok()) << file;
        EXPECT_EQ(parse_wav(convert_video_to_audio_bytes(clip(file), std::nullopt)).samples.size(),
                  reference.stdout_text.size() / 2)
            << file;
    }
}

TEST(VideoToAudio, RatesAndExactSamples) {
    // Raw PCM: every written sample arrives; no target rate keeps the stream's 48 kHz.
    Wav own = parse_wav(convert_video_to_audio_bytes(clip("pcm.mkv"), std::nullopt, false));
    EXPECT_EQ(own.rate, 48000);
    EXPECT_EQ(own.samples.size(), 48000u);
    Wav same = parse_wav(convert_video_to_audio_bytes(clip("tone48k.wav"), 48000));
    EXPECT_EQ(same.rate, 48000);
    EXPECT_EQ(same.samples.size(), 48000u);
    // One second at 44.1 kHz becomes exactly 16000 samples.
    EXPECT_EQ(parse_wav(convert_video_to_audio_bytes(clip("tone44k.wav"))).samples.size(), 16000u);
    // Without normalisation a peak of 16384 stays 0.5 of full scale.
    Wav half = parse_wav(convert_video_to_audio_bytes(clip("half16k.wav"), 16000, false));
    EXPECT_NEAR(half.peak(), 16384, 1);
    // Normalised, the loudest sample -32768 becomes -0.95, its sign kept.
    Wav low = parse_wav(convert_video_to_audio_bytes(clip("min16k.wav")));
    EXPECT_NEAR(low.samples[100], -0.95 * 32767, 1);
    // Silence stays silent and is a valid file.
    Wav quiet = parse_wav(convert_video_to_audio_bytes(clip("silence.wav")));
    EXPECT_EQ(quiet.peak(), 0);
    EXPECT_EQ(quiet.samples.size(), 16000u);
    // Stereo is mixed down to one channel.
    EXPECT_EQ(parse_wav(convert_video_to_audio_bytes(clip("stereo.wav"))).channels, 1);
}

// A quiet stretch that fills whole stored blocks, then a louder second: normalised, every sample
// is within a step of its exact value, in the 16-bit WAV filled in place and in a float WAV;
// not normalised, the 16-bit samples come back as they were.
TEST(VideoToAudio, SamplesKeepTheirPrecision) {
    const Wav in = parse_wav(fs::read_file(clip("steps.wav")));
    ASSERT_EQ(in.samples.size(), 18u * 16000);
    const double gain = 0.95 * 32767 / in.peak();
    const Wav pcm = parse_wav(convert_video_to_audio_bytes(clip("steps.wav")));
    const Wav flt = parse_wav(convert_video_to_audio_bytes(clip("steps.wav"), 16000, true, "WAV", "FLOAT"));
    const Wav raw = parse_wav(convert_video_to_audio_bytes(clip("steps.wav"), 16000, false));
    ASSERT_EQ(pcm.samples.size(), in.samples.size());
    ASSERT_EQ(flt.floats.size(), in.samples.size());
    ASSERT_EQ(raw.samples.size(), in.samples.size());
    double pcm_error = 0, float_error = 0;
    std::size_t changed = 0;
    for (std::size_t i = 0; i < in.samples.size(); ++i) {
        const double exact = in.samples[i] * gain;
        pcm_error = std::max(pcm_error, std::fabs(pcm.samples[i] - exact));
        float_error = std::max(float_error, std::fabs(flt.floats[i] * 32767.0 - exact));
        changed += raw.samples[i] != std::lrint(in.samples[i] / 32768.0 * 32767);
    }
    EXPECT_LE(pcm_error, 1.0);
    EXPECT_LE(float_error, 0.5);
    EXPECT_EQ(changed, 0u);
}

TEST(VideoToAudio, OtherFormats) {
    EXPECT_EQ(convert_video_to_audio_bytes(clip("pcm.mkv"), 16000, true, "flac").substr(0, 4), "fLaC");
    EXPECT_EQ(convert_video_to_audio_bytes(clip("pcm.mkv"), 16000, true, "OGG").substr(0, 4), "OggS");
    Wav f = parse_wav(convert_video_to_audio_bytes(clip("pcm.mkv"), 16000, true, "WAV", "PCM_U8"));
    EXPECT_EQ(f.bits, 8);
}

TEST(VideoToAudio, FailuresNameTheFile) {
    zt_test::TempDir dir;
    try {
        convert_video_to_audio_bytes(dir.file("missing.mp4"));
        FAIL();
    } catch (const FileNotFoundError& e) {
        EXPECT_EQ(std::string(e.what()), "Video file not found: " + dir.file("missing.mp4"));
    }
    EXPECT_THROW(convert_video_to_audio_bytes(std::string("a\0b", 3)), ValueError);
    // Nothing the decoder can read: text, random bytes, a truncated MP4, a directory.
    std::string random(4096, '\0');
    for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 7919 + 13) % 251);
    std::string mp4 = fs::read_file(clip("clip.mp4"));
    const std::string bad[] = {dir.write("notes.txt", "just words\n"), dir.write("random.bin", random),
                               dir.write("cut.mp4", mp4.substr(0, mp4.size() / 3)), dir.str()};
    // GStreamer now and then loses the demuxer's error on the truncated MP4 (the stream just
    // stops): a short idle bound ends that case as a conversion error too.
    ConversionLimits quick;
    quick.idle_timeout = 3;
    for (const auto& path : bad) {
        try {
            convert_video_to_audio_bytes(path, 16000, true, "WAV", std::nullopt, quick);
            ADD_FAILURE() << path;
        } catch (const VideoConversionError& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
    // A video without an audio track ends as soon as its streams are known (the picture track is
    // never decoded), not at the idle bound.
    try {
        convert_video_to_audio_bytes(clip("video-only.mkv"));
        ADD_FAILURE() << "converted a video without sound";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "No audio stream found in the video file");
    }
    // A FIFO with no writer would hold the pipeline's start in its open; it is refused first, as
    // a folder is. Run on a thread so that a hang fails the test instead of stopping it.
    const std::string fifo = dir.file("silent.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto refused = std::async(std::launch::async, [&] {
        try {
            convert_video_to_audio_bytes(fifo);
        } catch (const VideoConversionError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    });
    if (refused.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        int unblock = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // lets a blocked open return,
        if (unblock >= 0) close(unblock);                          // then its read ends at once
        refused.wait();
        FAIL() << "the conversion waited on the FIFO";
    }
    EXPECT_EQ(refused.get(), "Video to audio conversion failed for '" + fifo + "': Not a regular file");
    // The decoded-length bound.
    ConversionLimits limits;
    limits.max_duration = 0.25;
    try {
        convert_video_to_audio_bytes(clip("pcm.mkv"), 16000, true, "WAV", std::nullopt, limits);
        FAIL();
    } catch (const VideoConversionError& e) {
        EXPECT_NE(std::string(e.what()).find("longer than the limit of 0.25 s"), std::string::npos) << e.what();
    }
}

TEST(VideoToAudio, QuotesAndBackslashesInPathsReachTheFile) {
    zt_test::TempDir dir;
    std::string odd = dir.file("a \"quoted\" \\ name #1 %41?.wav");
    sfs::copy_file(clip("tone48k.wav"), odd);
    EXPECT_EQ(parse_wav(convert_video_to_audio_bytes(odd, std::nullopt)).samples.size(), 48000u);
}

TEST(AudioToBytes, NamesAndMessagesAsTheReference) {
    Value goldens = Value::parse(fs::read_file(std::string(ZT_FIXTURES_DIR) + "/media/soundfile-goldens.json"));
    const std::vector<float> tone(160, 0.25f);
    auto message = [&](const std::string& format, const std::optional<std::string>& subtype) {
        try {
            audio_to_bytes(tone, 16000, format, subtype);
        } catch (const ValueError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    const std::string formats = goldens["formats"].get<std::string>();
    const std::string subtypes = goldens["subtypes"].get<std::string>();
    EXPECT_EQ(message("xyz", std::nullopt), "Unsupported audio format: XYZ. " + formats);
    EXPECT_EQ(message("wav", "pcm_16"), "Unsupported audio subtype: pcm_16. " + subtypes);
    EXPECT_EQ(message("RAW", std::nullopt), "Unsupported audio subtype: None. " + subtypes);
    EXPECT_EQ(message("FLAC", "FLOAT"),
              "Incompatible format-subtype combination: FLAC with FLOAT. " + goldens["flac"].get<std::string>());
    EXPECT_EQ(message("wav", std::nullopt), "no error");
    for (const auto& [format, subtype] : goldens["defaults"].items()) {
        auto ours = media::sound_file::default_subtype(format);
        if (subtype.is_null()) {
            EXPECT_FALSE(ours) << format;
        } else {
            EXPECT_EQ(ours.value_or("none"), subtype.get<std::string>()) << format;
        }
    }
    for (const auto& [pair, ok] : goldens["checks"].items()) {
        auto slash = pair.find('/');
        EXPECT_EQ(media::sound_file::check_format(pair.substr(0, slash), pair.substr(slash + 1)), ok.get<bool>()) << pair;
    }
}

TEST(AudioToBytes, NormalisationKeepsSignAndLeavesSilence) {
    const std::vector<float> mixed = {0.1f, -0.5f, 0.25f};
    auto n = normalize_audio(mixed);
    EXPECT_FLOAT_EQ(n[1], -0.95f);
    EXPECT_FLOAT_EQ(n[0], 0.19f);
    EXPECT_EQ(normalize_audio(mixed, false), mixed);
    const std::vector<float> silent(4, 0.0f);
    EXPECT_EQ(normalize_audio(silent), silent);
}

}  // namespace
}  // namespace zanth_tessel::loader::video_loader_utils
