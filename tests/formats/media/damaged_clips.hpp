#pragma once
// Damaged AVI and Matroska files whose demuxer fails as it starts reading, made from the test
// clips: a header chunk whose size runs past the file, a file cut inside its header list, an
// element id that is not one, a track list of size zero.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <fstream>
#include <functional>
#include <iterator>
#include <latch>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/fixtures.hpp"

namespace zanth_tessel::media {

struct DamagedClip {
    std::string name, bytes;
    bool flow_error = false;  // the demuxer stops with "Internal data stream error." alone
};

inline std::string read_clip(const std::string& name) {
    std::ifstream in(zt_test::media::clip(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The size of the first RIFF chunk `id`, set to `size`; "" when there is none.
inline std::string with_avi_chunk_size(std::string bytes, std::string_view id, std::uint32_t size) {
    const auto at = bytes.find(id);
    if (at == std::string::npos) return {};
    for (int i = 0; i < 4; ++i) bytes[at + 4 + i] = static_cast<char>((size >> (8 * i)) & 0xff);
    return bytes;
}

// The byte `offset` bytes into the first `id`, set to `value`; "" when there is none.
inline std::string with_byte(std::string bytes, std::string_view id, std::size_t offset, unsigned char value) {
    const auto at = bytes.find(id);
    if (at == std::string::npos) return {};
    bytes[at + offset] = static_cast<char>(value);
    return bytes;
}

// Empty when a clip is missing or its layout is not the expected one.
inline std::vector<DamagedClip> damaged_clips() {
    const std::string pcm_avi = read_clip("pcm.avi"), pcm_mkv = read_clip("pcm.mkv");
    const std::string bell_avi = read_clip("speech-bell.avi"), bell_mkv = read_clip("speech-bell.mkv");
    std::vector<DamagedClip> clips = {
        {"avih-size-huge.avi", with_avi_chunk_size(pcm_avi, "avih", 0xC7000038)},
        {"avih-size-long.avi", with_avi_chunk_size(bell_avi, "avih", 0xE0)},
        {"cut-in-header-list.avi", pcm_avi.substr(0, 200)},
        {"cut-in-header-list-ffmpeg.avi", bell_avi.substr(0, 200)},
        {"seek-head-id.mkv", with_byte(pcm_mkv, "\x53\xab", 0, 0xD1)},
        {"seek-head-id-ffmpeg.mkv", with_byte(bell_mkv, "\x53\xab", 0, 0xD1)},
        {"tracks-size-zero.mkv", with_byte(pcm_mkv, "\x16\x54\xae\x6b", 4, 0x00), true},
        {"tracks-size-zero-ffmpeg.mkv", with_byte(bell_mkv, "\x16\x54\xae\x6b", 4, 0x00), true},
    };
    for (const DamagedClip& c : clips)
        if (c.bytes.size() < 200) return {};
    return clips;
}

// Runs `work` on each of `paths` `copies` times at once, every run starting together behind a
// latch; run i takes paths[i % paths.size()]. Each outcome is what `work` returned, or the
// message of what it threw.
inline std::vector<std::string> side_by_side(const std::vector<std::string>& paths, int copies,
                                             const std::function<std::string(const std::string&)>& work) {
    const std::size_t runs = paths.size() * static_cast<std::size_t>(copies);
    std::vector<std::string> outcomes(runs);
    std::latch start(static_cast<std::ptrdiff_t>(runs));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < runs; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            try {
                outcomes[i] = work(paths[i % paths.size()]);
            } catch (const std::exception& e) {
                outcomes[i] = e.what();
            }
        });
    for (auto& thread : threads) thread.join();
    return outcomes;
}

}  // namespace zanth_tessel::media
