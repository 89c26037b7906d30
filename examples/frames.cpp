// frames: still pictures of a video at given times, as the caption loader grabs its keyframes.
//
//   frames VIDEO OUTDIR T [T...]
//
// Writes OUTDIR/frame-<T>.png for each time T (seconds, as written on the command line). An
// error is one line on standard error and exit status 1 (2 for a bad command line).
#include <cstdio>
#include <exception>
#include <string>

#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/value.hpp"
#include "zanth_tessel/loader/video/video_loader_utils.hpp"

int main(int argc, char** argv) {
    using zanth_tessel::Value;
    if (argc < 4) {
        std::fprintf(stderr, "usage: frames VIDEO OUTDIR T [T...]\n");
        return 2;
    }
    Value times = Value::array();
    for (int i = 3; i < argc; ++i) {
        try {
            Value t = zanth_tessel::json::loads(argv[i]);
            if (!t.is_number()) throw std::invalid_argument("not a number");
            times.push_back(t);
        } catch (const std::exception&) {
            std::fprintf(stderr, "frames: '%s' is not a time in seconds\n", argv[i]);
            return 2;
        }
    }
    try {
        const std::string outdir = argv[2];
        if (!zanth_tessel::fs::is_directory(outdir)) throw zanth_tessel::FileNotFoundError("no folder " + outdir);
        auto frames = zanth_tessel::loader::video_loader_utils::extract_video_frame_at_timestamp(argv[1], times, "PNG");
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const std::string path = outdir + "/frame-" + argv[3 + i] + ".png";
            zanth_tessel::fs::write_file_atomic(path, frames[i]);
            std::printf("%s\n", path.c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "frames: %s\n", e.what());
        return 1;
    }
    return 0;
}
