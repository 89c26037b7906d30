#include "formats/media/audio_decoder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <latch>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/fixtures.hpp"
#include "common/temp_dir.hpp"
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

std::string read_clip(const std::string& name) {
    std::ifstream in(zt_test::media::clip(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The size field of the first chunk or element whose id is `id`, set to `size` (little-endian for
// an AVI chunk, the first size byte for a Matroska element).
std::string with_avi_chunk_size(std::string bytes, std::string_view id, std::uint32_t size) {
    const auto at = bytes.find(id);
    if (at == std::string::npos) return {};
    for (int i = 0; i < 4; ++i) bytes[at + 4 + i] = static_cast<char>((size >> (8 * i)) & 0xff);
    return bytes;
}

std::string with_byte(std::string bytes, std::string_view id, std::size_t offset, unsigned char value) {
    const auto at = bytes.find(id);
    if (at == std::string::npos) return {};
    bytes[at + offset] = static_cast<char>(value);
    return bytes;
}

// Damaged AVI and Matroska files whose demuxer fails as it starts reading. parsebin keeps back the
// errors of an element it is still plugging; a demuxer on its own streaming thread that fails
// before parsebin is done with it lost its error, and the run waited for the idle bound instead.
// Alone that race is rarely lost; with many runs sharing the cores it is lost every few rounds.
// Every run starts together behind a latch; each must end with its own error, as it does alone,
// and the undamaged clips beside them must still decode whole. The idle bound only catches a hang.
TEST(AudioDecoder, DamagedContainersSideBySideFailWithTheirOwnError) {
    init_gstreamer();
    zt_test::TempDir dir;
    const std::string pcm_avi = read_clip("pcm.avi"), pcm_mkv = read_clip("pcm.mkv");
    const std::string bell_avi = read_clip("speech-bell.avi"), bell_mkv = read_clip("speech-bell.mkv");
    ASSERT_FALSE(pcm_avi.empty() || pcm_mkv.empty() || bell_avi.empty() || bell_mkv.empty());
    const std::string demux = "GStreamer pipeline error: Could not demultiplex stream.";
    const std::string flow = "GStreamer pipeline error: Internal data stream error.";
    struct Case {
        std::string name, bytes, error;  // error "": decodes whole (48000 samples)
    };
    const std::vector<Case> cases = {
        {"avih-size-huge.avi", with_avi_chunk_size(pcm_avi, "avih", 0xC7000038), demux},
        {"avih-size-long.avi", with_avi_chunk_size(bell_avi, "avih", 0xE0), demux},
        {"cut-in-header-list.avi", pcm_avi.substr(0, 200), demux},
        {"seek-head-id.mkv", with_byte(bell_mkv, "\x53\xab", 0, 0xD1), demux},
        {"tracks-size-zero.mkv", with_byte(pcm_mkv, "\x16\x54\xae\x6b", 4, 0x00), flow},
        {"tracks-size-zero-ffmpeg.mkv", with_byte(bell_mkv, "\x16\x54\xae\x6b", 4, 0x00), flow},
        {"whole.avi", pcm_avi, ""},
        {"whole.mkv", pcm_mkv, ""},
    };
    for (const Case& c : cases) ASSERT_FALSE(c.bytes.empty()) << c.name;
    std::vector<std::string> paths;
    for (const Case& c : cases) paths.push_back(dir.write(c.name, c.bytes));

    constexpr int kCopies = 3, kRounds = 4;
    const std::size_t runs = cases.size() * kCopies;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::string> outcomes(runs);
        std::latch start(static_cast<std::ptrdiff_t>(runs));
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < runs; ++i)
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                try {
                    const DecodedAudio audio = decode_audio(paths[i % cases.size()]);
                    outcomes[i] = "decoded " + std::to_string(audio.sample_count);
                } catch (const MediaPipelineError& e) {
                    outcomes[i] = e.what();
                }
            });
        for (auto& thread : threads) thread.join();
        for (std::size_t i = 0; i < runs; ++i) {
            const Case& c = cases[i % cases.size()];
            EXPECT_EQ(outcomes[i], c.error.empty() ? "decoded 48000" : c.error) << c.name << ", round " << round;
        }
    }
}

}  // namespace
}  // namespace zanth_tessel::media
