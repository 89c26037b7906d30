/*
 * Checks how media length is measured and compared with a limit in seconds. Small WAV files with a
 * known sample count give exact expected durations, pymediainfo serves as a second opinion on real
 * containers, and a deliberately edited MP4 tests the resource bounds. Each test skips itself when
 * libmediainfo cannot be loaded, and the clips under ZT_MEDIA_DIR must have been produced
 * beforehand by the media_clips fixture.
 */
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/temp_dir.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/validator/media_duration_validator.hpp"

using namespace zanth_tessel;
using namespace zanth_tessel::validator;

namespace {

// A PCM WAV file of `samples` 16-bit mono samples at `rate` Hz.
std::string wav(std::uint32_t rate, std::uint32_t samples) {
    // RIFF numbers are little-endian whatever the host is, hence the bytes are taken by shifts:
    // 8000 is 0x1F40 and is written as 40 1F 00 00.
    auto le32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto le16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    // Each mono sample takes two bytes, so 12000 samples make 24000 bytes of data.
    const std::uint32_t data = samples * 2;
    // The RIFF size leaves out its own first eight bytes, so the 44-byte header counts as 36.
    // After it come the format chunk (16 bytes long, PCM, one channel) and the byte rate, which is
    // the sample rate times two.
    std::string out = "RIFF" + le32(36 + data) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(rate) +
                      le32(rate * 2) + le16(2) + le16(16) + "data" + le32(data);
    out.append(data, '\0');
    return out;
}

bool have_mediainfo() {
    // Loaded just to learn whether it is present, so that a machine without it skips the tests
    // instead of failing them.
    void* handle = ::dlopen("libmediainfo.so.0", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
}

// Returns what the script prints without its line ending, so that the result can be compared with
// "none" or parsed as a number. It is empty if the process could not be started.
std::string python_duration(const std::string& script, const std::string& path) {
    std::string out;
    std::FILE* p = ::popen(("/usr/bin/python3 " + script + " " + path).c_str(), "r");
    if (p == nullptr) return out;
    char buf[128];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

}  // namespace

TEST(MediaDurationValidator, MeasuresWavFilesAgainstTheLimit) {
    if (!have_mediainfo()) GTEST_SKIP() << "libmediainfo.so.0 missing";
    zt_test::TempDir dir;
    ValidatorInput short_clip = ValidatorInput::from_path(dir.write("clip.wav", wav(8000, 12000)));
    // Moved off the start so that the tell() check below proves validate puts the caller's
    // position back.
    short_clip.file->seek(5);
    // 12000 samples at 8000 Hz last exactly 1.5 seconds, which equals the limit and still passes.
    MediaDurationValidator v(1.5);
    ValidatorResult ok = v.validate(short_clip);
    EXPECT_TRUE(ok.is_valid);
    EXPECT_DOUBLE_EQ(ok.params["duration_input_duration_seconds"].get<double>(), 1.5);
    EXPECT_DOUBLE_EQ(ok.params["duration_max_duration_seconds"].get<double>(), 1.5);
    EXPECT_EQ(ok.message, "");
    EXPECT_EQ(short_clip.file->tell(), 5);

    // 16000 samples at 8000 Hz last 2 seconds, over the limit of 1.5.
    ValidatorInput longer = ValidatorInput::from_path(dir.write("long.wav", wav(8000, 16000)));
    ValidatorResult bad = v.validate(longer);
    EXPECT_FALSE(bad.is_valid);
    // The message keeps its placeholder unfilled; the number to put there travels in params under
    // the same key.
    EXPECT_EQ(bad.message, "Media duration exceeded. Maximum allowed duration is {duration_max_duration_seconds} seconds.");
    EXPECT_EQ(bad.source_validator, "MediaDurationValidator");
}

TEST(MediaDurationValidator, NoDurationNamesTheBaseName) {
    if (!have_mediainfo()) GTEST_SKIP() << "libmediainfo.so.0 missing";
    zt_test::TempDir dir;
    // The name "http:" resembles the start of a URL but must still be opened as a local file. The
    // error carries the base name alone, without the temporary directory.
    for (const std::string name : {"notes.txt", "empty.wav", "http:"}) {
        ValidatorInput in = ValidatorInput::from_path(dir.write(name, name == "notes.txt" ? "just text\n" : ""));
        try {
            MediaDurationValidator().validate(in);
            FAIL() << name;
        } catch (const ValueError& e) {
            EXPECT_EQ(std::string(e.what()), "No duration info found in file: " + name);
        }
    }
    // Skipped by extension: the library is not asked.
    ValidatorInput pdf = ValidatorInput::from_path(dir.write("a.pdf", "%PDF-1.4"));
    EXPECT_TRUE(MediaDurationValidator(1, true, std::vector<std::string>{"wav", "mp3"}).validate(pdf).params.empty());
}

TEST(MediaDurationValidator, AgreesWithPymediainfo) {
    if (!have_mediainfo()) GTEST_SKIP() << "libmediainfo.so.0 missing";
    if (std::system("/usr/bin/python3 -c 'import pymediainfo' 2>/dev/null") != 0) GTEST_SKIP() << "pymediainfo missing";
    zt_test::TempDir dir;
    const std::string script = dir.write("duration.py",
        "import sys\nfrom pymediainfo import MediaInfo\n"
        "t = MediaInfo.parse(sys.argv[1]).general_tracks\n"
        "print(float(t[0].duration) / 1000.0 if t and t[0].duration else 'none')\n");
    // The lengths are 1 second, 90.5 seconds (3991050 samples at 44100 Hz) and a single sample of
    // 0.0625 ms, which is shorter than one millisecond.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> clips = {{8000, 8000}, {44100, 90500 * 441 / 10}, {16000, 1}};
    std::vector<std::string> paths;
    // The sample counts differ, so they also keep the file names apart.
    for (const auto& [rate, samples] : clips) paths.push_back(dir.write("c" + std::to_string(samples) + ".wav", wav(rate, samples)));
    // Containers whose index the library looks for elsewhere in the file (an MP4's moov after its
    // data, a transport stream's end): fed from the descriptor, it gets there by asking.
    for (const char* name : {"clip.mp4", "keyframes.mp4", "clip.webm", "clip.ogv", "clip.flv", "clip.ts", "clip.wmv",
                             "pcm.mkv", "pcm.avi", "audio-only.ogg", "speech.wav"}) {
        const std::string clip = std::string(ZT_MEDIA_DIR) + "/" + name;
        if (::access(clip.c_str(), R_OK) == 0) paths.push_back(clip);
        else ADD_FAILURE() << clip << " missing: run the media_clips fixture";
    }
    for (const std::string& path : paths) {
        const std::string expected = python_duration(script, path);
        ValidatorInput in = ValidatorInput::from_path(path);
        // The script prints "none" for a missing general track as well as for a missing or zero
        // duration. The validator has to refuse the file in those cases.
        if (expected == "none") {
            EXPECT_THROW(MediaDurationValidator().validate(in), ValueError) << path;
            continue;
        }
        const double seconds = MediaDurationValidator().validate(in).params["duration_input_duration_seconds"].get<double>();
        EXPECT_NEAR(seconds, std::strtod(expected.c_str(), nullptr), 1e-9) << path << " " << expected;
    }
}

// Four edited bytes of an MP4 (its edit list claiming 1.7 billion entries) once made the library
// take gigabytes and half a minute: the measurement stays inside its memory bound (where the library
// gives up on the list) and the file is refused as one without a readable duration; the next file
// is measured as before.
TEST(MediaDurationValidator, AnEditedContainerStaysWithinTheBounds) {
    if (!have_mediainfo()) GTEST_SKIP() << "libmediainfo.so.0 missing";
    zt_test::TempDir dir;
    const std::string clip = std::string(ZT_MEDIA_DIR) + "/clip.mp4";
    std::FILE* f = std::fopen(clip.c_str(), "rb");
    ASSERT_NE(f, nullptr) << clip << " missing: run the media_clips fixture";
    std::string bytes;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    std::fclose(f);
    // The name is found by its text. Four name bytes and four bytes of version and flags precede
    // the count, hence the step of 8 below. Replacing four bytes by four keeps the file length, so
    // offsets stored elsewhere in the file still hold.
    const std::size_t elst = bytes.find("elst");
    ASSERT_NE(elst, std::string::npos);
    bytes.replace(elst + 8, 4, "edts");  // the entry count after the version and flags: 0x65647473
    ValidatorInput edited = ValidatorInput::from_path(dir.write("edited.mp4", bytes));
    try {
        MediaDurationValidator().validate(edited);
        ADD_FAILURE() << "a duration read from an edit list that cannot be";
    } catch (const ValueError& e) {
        // rfind with position 0 tests for a prefix, so the message may carry further detail after
        // the file name.
        EXPECT_EQ(std::string(e.what()).rfind("No duration info found in file: edited.mp4", 0), 0u) << e.what();
    }
    ValidatorInput whole = ValidatorInput::from_path(clip);
    EXPECT_GT(MediaDurationValidator().validate(whole).params["duration_input_duration_seconds"].get<double>(), 0);
}
