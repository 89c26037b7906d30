#include "formats/media/audio_decoder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace
}  // namespace zanth_tessel::media
