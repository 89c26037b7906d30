#include "formats/media/audio_decoder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/fixtures.hpp"
#include "common/temp_dir.hpp"
#include "formats/media/damaged_clips.hpp"
#include "formats/media/gst_setup.hpp"
#include "formats/media/media_errors.hpp"

namespace zanth_tessel::media {
namespace {

// A source that never delivers: a FIFO held open for writing with nothing written. The reader's
// blocking read only returns once the writer goes, so the writer is closed when the decoder says
// it is stopping the pipeline.
TEST(AudioDecoder, IdleTimeoutStopsAStalledSource) {
    init_gstreamer();
    zt_test::TempDir dir;
    const std::string fifo = dir.file("stalled.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int writer = open(fifo.c_str(), O_RDWR);  // O_RDWR: does not wait for a reader
    ASSERT_GE(writer, 0);

    std::vector<std::string> warnings;
    DecodeOptions options;
    options.idle_timeout = 0.2;
    options.warning = [&](const std::string& text) {
        warnings.push_back(text);
        if (writer >= 0) close(writer);
        writer = -1;
    };
    try {
        decode_audio(fifo, options);
        ADD_FAILURE() << "decoded a stalled source";
    } catch (const MediaPipelineError& e) {
        EXPECT_STREQ(e.what(), "No audio sample and no pipeline message for 0.2 s; the pipeline was stopped");
    }
    if (writer >= 0) close(writer);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "No audio sample and no pipeline message for 0.2 s; stopping the pipeline");
}

// parsebin keeps back the errors of an element it is still plugging; a demuxer on its own streaming thread that fails
// before parsebin is done with it lost its error, and the run waited for the idle bound instead.
// Alone that race is rarely lost; with many runs sharing the cores it is lost every few rounds.
// Every run starts together behind a latch; each must end with its own error, as it does alone,
// and the undamaged clips beside them must still decode whole. The idle bound only catches a hang.
TEST(AudioDecoder, DamagedContainersSideBySideFailWithTheirOwnError) {
    init_gstreamer();
    zt_test::TempDir dir;
    const std::string demux = "GStreamer pipeline error: Could not demultiplex stream.";
    const std::string flow = "GStreamer pipeline error: Internal data stream error.";
    const std::vector<DamagedClip> clips = damaged_clips();
    ASSERT_FALSE(clips.empty());
    std::vector<std::string> paths, errors;
    for (const DamagedClip& c : clips) {
        paths.push_back(dir.write(c.name, c.bytes));
        errors.push_back(c.flow_error ? flow : demux);
    }
    for (const char* name : {"pcm.avi", "pcm.mkv"}) {  // undamaged: decode whole (48000 samples)
        paths.push_back(zt_test::media::clip(name));
        errors.push_back("");
    }

    constexpr int kCopies = 3, kRounds = 4;
    const std::size_t runs = paths.size() * kCopies;
    for (int round = 0; round < kRounds; ++round) {
        const std::vector<std::string> outcomes = side_by_side(paths, kCopies, [](const std::string& path) {
            return "decoded " + std::to_string(decode_audio(path).sample_count);
        });
        for (std::size_t i = 0; i < runs; ++i) {
            const std::string& error = errors[i % paths.size()];
            EXPECT_EQ(outcomes[i], error.empty() ? "decoded 48000" : error)
                << paths[i % paths.size()] << ", round " << round;
        }
    }
}

// A stream whose headers say it is longer than the bound is refused before anything is decoded,
// saying so; within 1 % of it (an estimate may be a little long) it is decoded, and the decoded
// count still holds.
TEST(AudioDecoder, AStreamLongerThanTheBoundByItsHeadersIsRefusedAtOnce) {
    init_gstreamer();
    const std::string path = zt_test::media::clip("tone44k.wav");
    const DecodedAudio whole = decode_audio(path);
    ASSERT_TRUE(whole.sample_rate);
    const double seconds = static_cast<double>(whole.sample_count) / *whole.sample_rate;
    std::size_t consumed = 0;
    DecodeOptions options;
    options.consume = [&](std::span<const std::int16_t> samples, int) { consumed += samples.size(); };
    options.max_duration = seconds / 2;
    try {
        decode_audio(path, options);
        ADD_FAILURE() << "no error";
    } catch (const MediaPipelineError& e) {
        EXPECT_NE(std::string(e.what()).find("its headers say"), std::string::npos) << e.what();
    }
    EXPECT_EQ(consumed, 0u);
    options.max_duration = seconds * 1.005;
    EXPECT_EQ(decode_audio(path, options).sample_count, whole.sample_count);
}

}  // namespace
}  // namespace zanth_tessel::media
