#pragma once
// The messages between the library and its SVG drawing program (zanth_tessel_svg_renderer, built
// beside the library from src/formats/html/svg/). librsvg runs only in that program, so that a
// panic inside it, a picture that takes minutes or one that takes gigabytes ends the program and
// never its host. The program reads requests on descriptor 3 (a stream socket) and answers on it;
// it ends at end of file, and with its host: its one argument is the host's process id, and it
// asks the kernel to kill it when its parent ends, then checks that its parent is still that host.
//
// Each message is a kind byte and a payload length (eight bytes, the host's byte order), then the
// payload. One picture:
//   library -> program  kRender  the CPU seconds the picture may take (eight bytes, the host's
//                                byte order), then the SVG markup
//   program -> library  kSize    two doubles: width and height in pixels, before any pixel is drawn
//                       or kRefused / kFailed
//   library -> program  kDraw    (empty) to go on, or kSkip (empty) to leave the picture
//   program -> library  kPng     the PNG bytes, or kRefused / kFailed
// kRefused carries a refusal of the picture (ValueError), kFailed any other failure (RuntimeError).
#include <cstdint>

namespace zanth_tessel::html::svg_protocol {

enum Kind : char {
    kRender = 'R',
    kDraw = 'D',
    kSkip = 'K',
    kSize = 'S',
    kPng = 'P',
    kRefused = 'V',
    kFailed = 'F',
};

inline constexpr int kChannelFd = 3;
// Longest request or answer either side accepts.
inline constexpr std::uint64_t kMaxMessageBytes = std::uint64_t{1} << 30;

}  // namespace zanth_tessel::html::svg_protocol
