/*
 * Rebuilds the displayed frames of a PNG or animated PNG. parse splits the byte stream into one
 * Animation: the shared header, the chunks that every frame needs and the joined compressed data
 * of each frame. play then walks the frames in order, has standalone wrap each one as an ordinary
 * PNG for the decoder, and draws it on a canvas carried from frame to frame. Because a frame may
 * depend on what earlier ones left behind, asking for a single late frame still decodes those
 * before it. Any failure surfaces as OSError.
 */
#include "formats/image/vips/apng.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "formats/image/vips/vips_image.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::image {
namespace {

// Big-endian read; the caller guarantees four bytes at `at`. The casts to unsigned char stop a
// byte such as 0xFF from being sign-extended over the higher bytes.
std::uint32_t be32(std::string_view s, std::size_t at) {
    return (std::uint32_t(static_cast<unsigned char>(s[at])) << 24) | (std::uint32_t(static_cast<unsigned char>(s[at + 1])) << 16) |
           (std::uint32_t(static_cast<unsigned char>(s[at + 2])) << 8) | std::uint32_t(static_cast<unsigned char>(s[at + 3]));
}

// CRC-32 over `a` followed by `b` as if they were joined, which spares chunk from building a
// temporary string. The table is built once, on the first call.
std::uint32_t crc32(std::string_view a, std::string_view b) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::string_view part : {a, b})
        for (unsigned char ch : part) c = table[(c ^ ch) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void put32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// The length field counts only the data, while the CRC covers type and data but not the length.
void chunk(std::string& out, std::string_view type, std::string_view data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    out.append(type);
    out.append(data);
    put32(out, crc32(type, data));
}

struct Frame {
    std::uint32_t width = 0, height = 0, x = 0, y = 0;
    // Dispose 1 clears the frame's rectangle after display, 2 brings back the canvas from before
    // it, and 0 leaves it. Blend 1 composites over the canvas; other values replace the pixels.
    int dispose = 0, blend = 0;
    std::string data;  // the zlib stream of the frame, joined
};

struct Animation {
    std::string ihdr;                   // the 13 header bytes
    std::vector<std::string> ancillary;  // whole chunks a standalone frame needs (PLTE, tRNS, ...)
    std::vector<Frame> frames;           // the default image first when it is not animated
    // True when image data comes before any fcTL, which includes a plain PNG without animation.
    bool default_outside = false;
    bool transparency = false;
};

Animation parse(std::string_view png) {
    Animation a;
    std::size_t at = 8;
    bool seen_idat = false;
    Frame* current = nullptr;
    // A chunk is at least 12 bytes: length, type and CRC. This condition also keeps the
    // subtraction in the length check below from wrapping. An IHDR at 8 with 13 data bytes puts
    // the next chunk at 33.
    while (at + 12 <= png.size()) {
        std::uint32_t len = be32(png, at);
        if (len > png.size() - at - 12) throw OSError("image file is truncated");
        std::string_view type = png.substr(at + 4, 4);
        std::string_view data = png.substr(at + 8, len);
        if (type == "IHDR" && len == 13) {
            a.ihdr = std::string(data);
            std::uint8_t colour = static_cast<std::uint8_t>(data[9]);
            a.transparency = colour == 4 || colour == 6;
        } else if (type == "PLTE" || type == "tRNS" || type == "gAMA" || type == "cHRM" || type == "sRGB" ||
                   type == "iCCP" || type == "sBIT") {
            // Copied with its length and CRC, so standalone can append it unchanged to each frame.
            if (!seen_idat) a.ancillary.emplace_back(png.substr(at, len + 12));
            if (type == "tRNS") a.transparency = true;
        } else if (type == "fcTL" && len >= 26) {
            Frame f;
            f.width = be32(data, 4), f.height = be32(data, 8), f.x = be32(data, 12), f.y = be32(data, 16);
            f.dispose = static_cast<unsigned char>(data[24]), f.blend = static_cast<unsigned char>(data[25]);
            a.frames.push_back(std::move(f));
            // Retaken after each push_back, since growing the vector can move the frames.
            current = &a.frames.back();
        } else if (type == "IDAT") {
            if (!seen_idat && !current) {
                // The default image, shown alone and not part of the animation.
                Frame f;
                f.width = be32(a.ihdr, 0), f.height = be32(a.ihdr, 4);
                a.frames.push_back(std::move(f));
                a.default_outside = true;
                current = &a.frames.back();
            }
            seen_idat = true;
            if (current) current->data.append(data);
        } else if (type == "fdAT" && len >= 4) {
            // The first four bytes of fdAT are a sequence number; the rest continues the zlib
            // stream as IDAT data would.
            if (current) current->data.append(data.substr(4));
        } else if (type == "IEND") {
            break;
        }
        at += len + 12;
    }
    if (a.ihdr.empty()) throw OSError("broken PNG file");
    return a;
}

// Only the size in the header changes; bit depth, colour type and the remaining fields stay those
// of the file. A width of 300 is written as the bytes 0, 0, 1, 44.
std::string standalone(const Animation& a, const Frame& f) {
    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr = a.ihdr;
    ihdr[0] = char(f.width >> 24), ihdr[1] = char(f.width >> 16), ihdr[2] = char(f.width >> 8), ihdr[3] = char(f.width);
    ihdr[4] = char(f.height >> 24), ihdr[5] = char(f.height >> 16), ihdr[6] = char(f.height >> 8), ihdr[7] = char(f.height);
    chunk(out, "IHDR", ihdr);
    for (const auto& c : a.ancillary) out.append(c);
    chunk(out, "IDAT", f.data);
    chunk(out, "IEND", "");
    return out;
}

// Plays frames 0..last of `a` in order, handing each displayed frame to `take` when `all` (else
// only the last): each frame is decoded once and drawn on the canvas the earlier ones left.
template <class Take>
void play(const Animation& a, std::size_t last, bool all, Take take) {
    if (last >= a.frames.size()) throw OSError("image file is truncated");
    std::size_t first = 0;
    if (a.default_outside) {
        // The default image is shown by itself and never touches the canvas, so the animation
        // proper starts at index 1 on a blank one.
        if (all || last == 0) take(vips::save_png(vips::decode_png_rgba(standalone(a, a.frames[0])), a.transparency));
        if (last == 0) return;
        first = 1;
    }
    int canvas_w = static_cast<int>(be32(a.ihdr, 0)), canvas_h = static_cast<int>(be32(a.ihdr, 4));
    vips::Image canvas = vips::blank_rgba(canvas_w, canvas_h);
    for (std::size_t i = first; i <= last; ++i) {
        const Frame& f = a.frames[i];
        // Summed in 64 bits, because x = 4294967295 with width 2 would wrap to 1 in 32 bits and
        // pass.
        if (f.x + std::uint64_t(f.width) > std::uint64_t(canvas_w) || f.y + std::uint64_t(f.height) > std::uint64_t(canvas_h))
            throw OSError("APNG frame lies outside the image");
        vips::Image picture = vips::decode_png_rgba(standalone(a, f));
        vips::Image previous;
        // The first animated frame has no earlier picture to go back to, so "restore previous"
        // becomes "clear".
        int dispose = (f.dispose == 2 && i == first) ? 1 : f.dispose;
        // A second reference is enough, as place returns a new image and leaves this one as it
        // was.
        if (dispose == 2) previous = canvas.ref();
        canvas = vips::place(canvas, picture, int(f.x), int(f.y), f.blend == 1);
        // Handed over before disposal, which only prepares the canvas for the next frame.
        if (all || i == last) take(vips::save_png(canvas, a.transparency));
        if (dispose == 1) canvas = vips::clear_area(canvas, int(f.x), int(f.y), int(f.width), int(f.height));
        if (dispose == 2) canvas = std::move(previous);
    }
}

}  // namespace

std::string apng_frame_png(std::string_view png, int index) {
    if (index < 0) throw OSError("image file is truncated");
    std::string out;
    // With `all` false, play calls the lambda once, for the requested frame.
    play(parse(png), static_cast<std::size_t>(index), false, [&](std::string frame) { out = std::move(frame); });
    return out;
}

std::vector<std::string> apng_frames_png(std::string_view png, int count) {
    std::vector<std::string> out;
    if (count <= 0) return out;
    Animation a = parse(png);
    // Bounded by the frames present, so a huge count reserves little before play rejects it.
    out.reserve(std::min(static_cast<std::size_t>(count), a.frames.size()));
    play(a, static_cast<std::size_t>(count) - 1, true, [&](std::string frame) { out.push_back(std::move(frame)); });
    return out;
}

}  // namespace zanth_tessel::image
