#pragma once
// The text dictionary of a page: blocks, lines and spans with their boxes and fonts, and the
// pictures placed on the page, as MuPDF's structured text gives them (ligatures and whitespace
// kept, characters outside the page dropped, annotations included).
//
// Every box, origin and picture transform is in the displayed frame: points, origin at the
// top-left corner of the page as shown (/Rotate applied), y growing downward. The text is read
// with the page unrotated, so that lines, spans and superscripts come out as on an upright page,
// and then turned into that frame.
#include <cstdint>
#include <string>
#include <vector>

namespace zanth_tessel::formats::pdf {

struct Rect {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Span flags.
inline constexpr int kFontSuperscript = 1;
inline constexpr int kFontItalic = 2;
inline constexpr int kFontSerifed = 4;
inline constexpr int kFontMonospaced = 8;
inline constexpr int kFontBold = 16;

// A run of characters of one line in one size, font, colour and flags.
struct DictSpan {
    double size = 0;
    int flags = 0;
    std::string font;      // without a subset prefix "ABCDEF+"; the name's bytes read as Latin-1
    std::uint32_t color = 0;  // 0xRRGGBB
    double ascender = 0, descender = 0;
    double origin_x = 0, origin_y = 0;  // of the first character
    Rect bbox;             // the union of the characters' boxes
    std::string text;      // UTF-8
    std::vector<Rect> char_boxes;  // one per MuPDF character, when asked for
};

struct DictLine {
    int wmode = 0;
    double dir_x = 1, dir_y = 0;
    Rect bbox;
    std::vector<DictSpan> spans;
};

inline constexpr int kBlockText = 0;
inline constexpr int kBlockImage = 1;

struct DictBlock {
    int number = 0;  // the block's position among all of MuPDF's blocks of the page
    int type = kBlockText;
    Rect bbox;
    std::vector<DictLine> lines;  // text blocks
    // Image blocks: the picture's pixel size and encoded bytes ("jpeg" and "jpx" streams as
    // stored, other pictures as PNG), and the matrix that places its unit square on the page.
    int width = 0, height = 0;
    std::string ext;
    int colorspace = 0, xres = 0, yres = 0, bpc = 0;
    double transform[6] = {1, 0, 0, 1, 0, 0};
    std::string image;
    // A picture that had to be decoded to give bytes but was not: over the pixel bound of one
    // picture or the budget the page was read with. It has no bytes.
    bool over_budget = false;
};

struct TextDict {
    double width = 0, height = 0;  // the page as displayed
    std::vector<DictBlock> blocks;
};

// A link of the page, its area in the displayed frame. `uri` is set only for external http(s),
// mailto and ftp addresses.
struct PageLink {
    Rect from;
    std::string uri;
};

}  // namespace zanth_tessel::formats::pdf
