#pragma once
// The sample table of one track of an MP4 (ISO base media) file: where each sample lies and
// when it starts, read from the file's moov box.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zanth_tessel::media {

struct Mp4Sample {
    std::uint64_t offset = 0;  // in the file
    std::uint32_t size = 0;
    std::uint64_t dts = 0;  // in the track's timescale
    std::uint32_t duration = 0;
};

struct Mp4Track {
    std::uint32_t timescale = 0;
    std::vector<Mp4Sample> samples;
};

// Track `track_id` of the MP4 file at `path`; nullopt when the file is not one, has no such
// track, or its tables do not add up (a fragmented file keeps its samples elsewhere).
std::optional<Mp4Track> read_mp4_track(const std::string& path, std::uint32_t track_id);

}  // namespace zanth_tessel::media
