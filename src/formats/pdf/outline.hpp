#pragma once
// The document outline (bookmarks) of a PDF: the titles, levels and target pages of its entries,
// in reading order, as the author's tools wrote them.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zanth_tessel::formats::pdf {

class Document;  // formats/pdf/document.hpp: not included, so the loaders' headers stay free of MuPDF's

// The metadata key under which the PDF text loaders hand a document's outline to the structure
// parser (on the first element, as [[level, title, page], ...]); the parser takes it away again.
inline constexpr std::string_view kOutlineMetadataKey = "outline";

// At most this many entries are read, and each title is cut to this many bytes (at a character
// boundary): an outline is a few hundred entries of one line each, and a file can hold any
// number, or loop.
inline constexpr std::size_t kMaxOutlineEntries = 16384;
inline constexpr std::size_t kMaxOutlineTitleBytes = 1024;
// Entries nested deeper than this are not visited (the walk holds one pointer per level).
inline constexpr int kMaxOutlineDepth = 64;

struct OutlineEntry {
    int level;          // from 1
    std::string title;  // as stored, UTF-8
    int page;           // from 1; -1 when the entry leads to no page of the document
};

struct Outline {
    std::vector<OutlineEntry> entries;  // depth first, in the outline's order
    // False when the outline holds more than kMaxOutlineEntries entries or meets an entry twice
    // (`loops`): `entries` is empty then.
    bool complete = true;
    bool loops = false;
    // Entries nested below kMaxOutlineDepth levels were left out.
    bool too_deep = false;
};

// The outline of the open document, read without recursion. An entry's page comes from its
// destination (explicit, named, or a GoTo action's) when that names a page object of the
// document; titles are valid UTF-8 (U+FFFD for what is not). A damaged outline reads as far as
// it can be read.
Outline read_outline(Document& document);

}  // namespace zanth_tessel::formats::pdf
