#include "formats/pdf/outline.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "formats/pdf/document.hpp"
#include "support/utf8.hpp"

namespace zanth_tessel::formats::pdf {

namespace {

// The outline is walked here, one entry at a time, rather than through MuPDF's outline iterator:
// the iterator first checks the whole outline recursively, and a chain of 100,000 nested entries
// overflows the stack before any cap of ours is met. Each MuPDF call sits in a frame of its own
// that holds no C++ object.

pdf_obj* dict_get(fz_context* ctx, pdf_obj* dict, pdf_obj* key) {
    pdf_obj* value = nullptr;
    fz_var(value);
    fz_try(ctx) { value = pdf_dict_get(ctx, dict, key); }
    fz_catch(ctx) { value = nullptr; }
    return value;
}

pdf_obj* outline_root(fz_context* ctx, pdf_document* doc) {
    pdf_obj* root = nullptr;
    fz_var(root);
    fz_try(ctx) { root = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Outlines"); }
    fz_catch(ctx) { root = nullptr; }
    return root;
}

// The title's string object and MuPDF's UTF-8 reading of it; null when there is none.
pdf_obj* title_object(fz_context* ctx, pdf_obj* entry, const char** text) {
    pdf_obj* title = nullptr;
    fz_var(title);
    fz_try(ctx) {
        title = pdf_dict_get(ctx, entry, PDF_NAME(Title));
        if (!pdf_is_string(ctx, title)) title = nullptr;
        *text = title != nullptr ? pdf_to_text_string(ctx, title) : nullptr;
    }
    fz_catch(ctx) { title = nullptr; }
    return title;
}

// Name trees nested deeper than this are not searched.
constexpr int kMaxNameTreeDepth = 32;

// The value `key` names in the name tree below `node`, searched down the kids whose /Limits
// hold it (or that have none), without recursion; null when none.
pdf_obj* name_tree_value(fz_context* ctx, pdf_obj* node, const char* key, size_t key_len) {
    for (int depth = 0; node != nullptr && depth < kMaxNameTreeDepth; ++depth) {
        pdf_obj* names = pdf_dict_get(ctx, node, PDF_NAME(Names));
        const int pairs = pdf_array_len(ctx, names);
        for (int i = 0; i + 1 < pairs; i += 2) {
            pdf_obj* name = pdf_array_get(ctx, names, i);
            if (pdf_is_string(ctx, name) && pdf_to_str_len(ctx, name) == key_len &&
                std::memcmp(pdf_to_str_buf(ctx, name), key, key_len) == 0)
                return pdf_array_get(ctx, names, i + 1);
        }
        pdf_obj* kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
        pdf_obj* next = nullptr;
        const int count = pdf_array_len(ctx, kids);
        for (int i = 0; i < count && next == nullptr; ++i) {
            pdf_obj* kid = pdf_array_get(ctx, kids, i);
            pdf_obj* limits = pdf_dict_get(ctx, kid, PDF_NAME(Limits));
            if (!pdf_is_array(ctx, limits)) {
                next = kid;
                continue;
            }
            pdf_obj* low = pdf_array_get(ctx, limits, 0);
            pdf_obj* high = pdf_array_get(ctx, limits, 1);
            const char* lo = pdf_to_str_buf(ctx, low);
            const char* hi = pdf_to_str_buf(ctx, high);
            const size_t lo_len = pdf_to_str_len(ctx, low), hi_len = pdf_to_str_len(ctx, high);
            const int above_low = std::memcmp(key, lo, key_len < lo_len ? key_len : lo_len);
            const int below_high = std::memcmp(key, hi, key_len < hi_len ? key_len : hi_len);
            if ((above_low > 0 || (above_low == 0 && key_len >= lo_len)) &&
                (below_high < 0 || (below_high == 0 && key_len <= hi_len)))
                next = kid;
        }
        node = next;
    }
    return nullptr;
}

// A named destination: the document's /Dests dictionary, then its /Names /Dests tree.
pdf_obj* named_destination(fz_context* ctx, pdf_document* doc, pdf_obj* name) {
    const char* key = pdf_is_name(ctx, name) ? pdf_to_name(ctx, name) : pdf_to_str_buf(ctx, name);
    const size_t key_len = pdf_is_name(ctx, name) ? std::strlen(key) : pdf_to_str_len(ctx, name);
    pdf_obj* catalog = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
    pdf_obj* found = pdf_dict_gets(ctx, pdf_dict_get(ctx, catalog, PDF_NAME(Dests)), key);
    if (found == nullptr)
        found = name_tree_value(ctx, pdf_dict_getp(ctx, catalog, "Names/Dests"), key, key_len);
    return found;
}

// Index of the page an entry leads to (its /Dest, or the /D of a GoTo action), or -1: a
// destination that names no page object (a missing object, a font) leads nowhere. The page is
// found in MuPDF's page map, never by loading it.
int destination_page(fz_context* ctx, pdf_document* doc, pdf_obj* entry) {
    int index = -1;
    fz_var(index);
    fz_try(ctx) {
        pdf_obj* dest = pdf_dict_get(ctx, entry, PDF_NAME(Dest));
        if (dest == nullptr) {
            pdf_obj* action = pdf_dict_get(ctx, entry, PDF_NAME(A));
            if (pdf_name_eq(ctx, pdf_dict_get(ctx, action, PDF_NAME(S)), PDF_NAME(GoTo)))
                dest = pdf_dict_get(ctx, action, PDF_NAME(D));
        }
        if (pdf_is_name(ctx, dest) || pdf_is_string(ctx, dest)) dest = named_destination(ctx, doc, dest);
        if (pdf_is_dict(ctx, dest)) dest = pdf_dict_get(ctx, dest, PDF_NAME(D));
        pdf_obj* target = pdf_array_get(ctx, dest, 0);
        if (pdf_is_int(ctx, target)) index = pdf_to_int(ctx, target);
        else if (pdf_is_indirect(ctx, target) && pdf_is_dict(ctx, target) &&
                 pdf_name_eq(ctx, pdf_dict_get(ctx, target, PDF_NAME(Type)), PDF_NAME(Page)))
            index = pdf_lookup_page_number(ctx, doc, target);
    }
    fz_catch(ctx) { index = -1; }
    return index;
}

// UTF-16 text (after its byte order mark) as UTF-8: a surrogate without its partner becomes
// U+FFFD, as in the page text. MuPDF's reading pairs a lone low surrogate with the unit after it.
std::string utf16_text(std::string_view bytes, bool big_endian) {
    std::string out;
    const auto unit = [&](std::size_t at) -> char32_t {
        const auto hi = static_cast<unsigned char>(bytes[at + (big_endian ? 0 : 1)]);
        const auto lo = static_cast<unsigned char>(bytes[at + (big_endian ? 1 : 0)]);
        return static_cast<char32_t>(hi << 8 | lo);
    };
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
        const char32_t c = unit(i);
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
            text::append_code_point(out, 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00));
            i += 2;
        } else {
            text::append_code_point(out, c);  // a lone surrogate appends U+FFFD
        }
    }
    return out;
}

// The entry's title as valid UTF-8.
std::string title_of(fz_context* ctx, pdf_obj* entry) {
    const char* decoded = nullptr;
    pdf_obj* title = title_object(ctx, entry, &decoded);
    if (title == nullptr) return "";
    const std::string_view raw(pdf_to_str_buf(ctx, title), pdf_to_str_len(ctx, title));
    // More units than the title may keep bytes are never needed.
    if (raw.starts_with("\xFE\xFF") || raw.starts_with("\xFF\xFE"))
        return utf16_text(raw.substr(0, 2 + 2 * kMaxOutlineTitleBytes), raw[0] == '\xFE');
    return text::decode_utf8_lossy(decoded == nullptr ? "" : decoded, "\xEF\xBF\xBD");
}

// `text` cut to at most `bytes` bytes without splitting a UTF-8 sequence.
std::string cut_utf8(std::string s, std::size_t bytes) {
    if (s.size() <= bytes) return s;
    std::size_t end = bytes;
    while (end > 0 && text::is_continuation_byte(s[end])) --end;
    s.resize(end);
    return s;
}

}  // namespace

Outline read_outline(Document& document) {
    fz_context* ctx = document.context().get();
    pdf_document* doc = document.handle();
    Outline outline;
    pdf_obj* root = outline_root(ctx, doc);
    if (root == nullptr) return outline;
    // An entry met twice means the outline loops (or shares entries): it is not used.
    std::vector<char> seen(static_cast<std::size_t>(std::max(0, xref_length(ctx, doc))) + 1, 0);
    // Depth first: pending[k] is the next entry to visit at level k + 1.
    std::vector<pdf_obj*> pending = {dict_get(ctx, root, PDF_NAME(First))};
    while (!pending.empty()) {
        pdf_obj* entry = pending.back();
        if (entry == nullptr) {
            pending.pop_back();
            continue;
        }
        const int number = pdf_to_num(ctx, entry);
        if (number > 0 && static_cast<std::size_t>(number) < seen.size()) {
            if (seen[number]) {
                outline = Outline{{}, false, true, outline.too_deep};
                return outline;
            }
            seen[number] = 1;
        }
        if (outline.entries.size() == kMaxOutlineEntries) {
            outline = Outline{{}, false, false, outline.too_deep};
            return outline;
        }
        const int level = static_cast<int>(pending.size());
        const int index = destination_page(ctx, doc, entry);
        const int page = index >= 0 && index < document.page_count() ? index + 1 : -1;
        outline.entries.push_back({level, cut_utf8(title_of(ctx, entry), kMaxOutlineTitleBytes), page});
        pending.back() = dict_get(ctx, entry, PDF_NAME(Next));
        if (pdf_obj* child = dict_get(ctx, entry, PDF_NAME(First))) {
            if (level < kMaxOutlineDepth) pending.push_back(child);
            else outline.too_deep = true;
        }
    }
    return outline;
}

}  // namespace zanth_tessel::formats::pdf
