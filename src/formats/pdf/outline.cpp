#include "formats/pdf/outline.hpp"

#include <charconv>
#include <string_view>

#include "formats/pdf/document.hpp"

namespace zanth_tessel::formats::pdf {

namespace {

// Each MuPDF call in a frame of its own, holding no C++ object.

fz_outline_iterator* new_iterator(fz_context* ctx, pdf_document* doc) {
    fz_outline_iterator* it = nullptr;
    fz_var(it);
    fz_try(ctx) { it = fz_new_outline_iterator(ctx, &doc->super); }
    fz_catch(ctx) { it = nullptr; }
    return it;
}

fz_outline_item* current_item(fz_context* ctx, fz_outline_iterator* it) {
    fz_outline_item* item = nullptr;
    fz_var(item);
    fz_try(ctx) { item = fz_outline_iterator_item(ctx, it); }
    fz_catch(ctx) { item = nullptr; }
    return item;
}

enum class Move { down, next, up };

// MuPDF's answer: 0 at an item, 1 at an empty place, negative when it cannot move.
int move(fz_context* ctx, fz_outline_iterator* it, Move where) {
    int result = -1;
    fz_var(result);
    fz_try(ctx) {
        if (where == Move::down) result = fz_outline_iterator_down(ctx, it);
        else if (where == Move::next) result = fz_outline_iterator_next(ctx, it);
        else result = fz_outline_iterator_up(ctx, it);
    }
    fz_catch(ctx) { result = -1; }
    return result;
}

// Index of the page an entry's link leads to, or -1. MuPDF writes an internal destination (explicit
// or named) as "#page=N..."; it is read here rather than through fz_resolve_link, which loads the
// page object to place the target point and, with the page map loaded, keeps a reference to it
// that nothing gives back.
int page_index(const char* uri) {
    const std::string_view link = uri == nullptr ? std::string_view() : std::string_view(uri);
    if (!link.starts_with("#page=")) return -1;
    int number = 0;
    const char* digits = link.data() + 6;
    const char* end = link.data() + link.size();
    auto [past, error] = std::from_chars(digits, end, number);
    if (error != std::errc() || past == digits || number < 1) return -1;
    return number - 1;
}

// `text` cut to at most `bytes` bytes without splitting a UTF-8 sequence.
std::string cut_utf8(const char* text, std::size_t bytes) {
    std::string s = text == nullptr ? std::string() : std::string(text);
    if (s.size() <= bytes) return s;
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    s.resize(end);
    return s;
}

}  // namespace

Outline read_outline(Document& document) {
    fz_context* ctx = document.context().get();
    pdf_document* doc = document.handle();
    Outline outline;
    fz_outline_iterator* it = new_iterator(ctx, doc);
    if (it == nullptr) return outline;
    struct Drop {
        fz_context* ctx;
        fz_outline_iterator* it;
        ~Drop() { fz_drop_outline_iterator(ctx, it); }
    } drop{ctx, it};

    int level = 1;
    while (true) {
        if (const fz_outline_item* item = current_item(ctx, it)) {
            if (outline.entries.size() == kMaxOutlineEntries) {
                outline.entries.clear();
                outline.complete = false;
                return outline;
            }
            int index = page_index(item->uri);
            int page = index >= 0 && index < document.page_count() ? index + 1 : -1;
            outline.entries.push_back({level, cut_utf8(item->title, kMaxOutlineTitleBytes), page});
        }
        // Depth first: the children, then the next sibling, climbing while a level has no more.
        int down = level < kMaxOutlineDepth ? move(ctx, it, Move::down) : -1;
        if (down == 0) {
            ++level;
            continue;
        }
        if (down == 1 && move(ctx, it, Move::up) < 0) return outline;
        while (move(ctx, it, Move::next) != 0) {
            if (level == 1 || move(ctx, it, Move::up) < 0) return outline;
            --level;
        }
    }
}

}  // namespace zanth_tessel::formats::pdf
