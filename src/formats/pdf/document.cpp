#include "formats/pdf/document.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <vector>

#include "formats/pdf/char_device.hpp"
#include "formats/pdf/page_run.hpp"
#include "support/cancellation.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"

namespace zanth_tessel::formats::pdf {

namespace {

std::string quoted_path(const std::string& path) { return "'" + path + "'"; }

// The header may follow up to 1 KiB of junk, as readers allow.
bool has_pdf_header(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) throw_os_error(errno, quoted_path(path));
    char buffer[1024];
    const size_t n = std::fread(buffer, 1, sizeof buffer, file);
    std::fclose(file);
    for (size_t i = 0; i + 5 <= n; ++i)
        if (std::memcmp(buffer + i, "%PDF-", 5) == 0) return true;
    return false;
}

pdf_document* open_pdf(fz_context* ctx, const char* path) {
    pdf_document* doc = nullptr;
    fz_var(doc);  // set inside fz_try, read after it: kept out of registers across setjmp
    fz_try(ctx) { doc = pdf_open_document(ctx, path); }
    fz_catch(ctx) { doc = nullptr; }
    return doc;
}

// 1 when readable, 0 when a password is needed, -1 on error.
int unlock(fz_context* ctx, pdf_document* doc) {
    int result = -1;
    fz_var(result);
    fz_try(ctx) { result = pdf_needs_password(ctx, doc) ? 0 : 1; }
    fz_catch(ctx) { result = -1; }
    return result;
}

int count_pages(fz_context* ctx, pdf_document* doc) {
    int count = -1;
    fz_var(count);
    fz_try(ctx) { count = pdf_count_pages(ctx, doc); }
    fz_catch(ctx) { count = -1; }
    return count;
}

// A page tree deeper than this is refused: real trees are a few levels deep, and MuPDF's own
// walks of the tree recurse and check each level against all above it (a chain of 30,000 levels
// took 1.5 s to hold nothing, 100,000 overflowed the stack).
constexpr int kMaxTreeDepth = 256;

pdf_obj* page_tree_root(fz_context* ctx, pdf_document* doc) {
    pdf_obj* root = nullptr;
    fz_var(root);
    fz_try(ctx) {
        root = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages");
        if (!pdf_is_dict(ctx, root)) root = nullptr;
    }
    fz_catch(ctx) { root = nullptr; }
    return root;
}

// A leaf (1: a /Page, or a node without a /Kids array), or a /Pages node (0) whose kids are set;
// -1 on error.
int tree_node(fz_context* ctx, pdf_obj* node, pdf_obj** kids, int* count) {
    int kind = -1;
    fz_var(kind);
    fz_try(ctx) {
        *kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
        const bool leaf =
            pdf_name_eq(ctx, pdf_dict_get(ctx, node, PDF_NAME(Type)), PDF_NAME(Page)) || !pdf_is_array(ctx, *kids);
        *count = leaf ? 0 : pdf_array_len(ctx, *kids);
        kind = leaf ? 1 : 0;
    }
    fz_catch(ctx) { kind = -1; }
    return kind;
}

pdf_obj* array_item(fz_context* ctx, pdf_obj* array, int i) {
    pdf_obj* item = nullptr;
    fz_var(item);
    fz_try(ctx) { item = pdf_array_get(ctx, array, i); }
    fz_catch(ctx) { item = nullptr; }
    return item;
}

struct TreeCount {
    int leaves = -1;  // the pages the tree holds, whatever its /Count claims; -1 on error
    bool too_deep = false;
};

// Counts the leaves of the page tree without recursion. Each /Pages node is expanded once, so a
// tree that loops or lists a node many times costs no more than its objects.
TreeCount pages_held(fz_context* ctx, pdf_document* doc) {
    TreeCount count;
    const int objects = xref_length(ctx, doc);
    pdf_obj* root = page_tree_root(ctx, doc);
    if (objects < 0) return count;
    count.leaves = 0;
    if (root == nullptr) return count;
    std::vector<char> seen(static_cast<std::size_t>(objects) + 1, 0);
    struct Level {
        pdf_obj* kids;
        int count;
        int next;
    };
    std::vector<Level> path;
    // Visits `node` at depth path.size(): a leaf is counted, a /Pages node not yet seen entered.
    auto visit = [&](pdf_obj* node) {
        pdf_obj* kids = nullptr;
        int n = 0;
        const int kind = tree_node(ctx, node, &kids, &n);
        if (kind < 0) return false;
        if (kind == 1) {
            if (count.leaves < INT_MAX) ++count.leaves;
            return true;
        }
        const int number = pdf_to_num(ctx, node);
        if (number > 0 && number < objects) {
            if (seen[number]) return true;
            seen[number] = 1;
        }
        if (path.size() >= static_cast<std::size_t>(kMaxTreeDepth)) count.too_deep = true;
        else path.push_back({kids, n, 0});
        return true;
    };
    if (!visit(root)) return TreeCount{};
    while (!path.empty() && !count.too_deep) {
        Level& level = path.back();
        if (level.next == level.count) {
            path.pop_back();
            continue;
        }
        pdf_obj* kid = array_item(ctx, level.kids, level.next++);
        if (kid != nullptr && !visit(kid)) return TreeCount{};
    }
    return count;
}

// MuPDF's page map, sized by the root's /Count: a count that lies is set to the pages held
// first (in memory only), so that the map neither grows with the lie nor overflows. After this
// every page lookup is one array access instead of a walk down the tree. 1 when loaded.
int load_page_map(fz_context* ctx, pdf_document* doc, int held, int claimed) {
    int loaded = 0;
    fz_var(loaded);
    fz_try(ctx) {
        if (held != claimed)
            pdf_dict_put_int(ctx, pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages"), PDF_NAME(Count), held);
        pdf_load_page_tree(ctx, doc);
        loaded = 1;
    }
    fz_catch(ctx) { loaded = 0; }
    return loaded;
}

pdf_page* load_page(fz_context* ctx, pdf_document* doc, int index) {
    pdf_page* page = nullptr;
    fz_var(page);
    fz_try(ctx) { page = pdf_page_from_fz_page(ctx, load_pdf_page(ctx, doc, index)); }
    fz_catch(ctx) { page = nullptr; }
    return page;
}

// The page's MediaBox (inherited; US Letter when missing) and /Rotate.
int page_frame(fz_context* ctx, pdf_page* page, fz_rect* mediabox, int* rotate) {
    int ok = 1;
    fz_var(ok);
    fz_try(ctx) {
        pdf_obj* box = pdf_dict_get_inheritable(ctx, page->obj, PDF_NAME(MediaBox));
        *mediabox = pdf_is_array(ctx, box) ? pdf_to_rect(ctx, box) : fz_make_rect(0, 0, 612, 792);
        *rotate = pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, page->obj, PDF_NAME(Rotate)));
    }
    fz_catch(ctx) { ok = 0; }
    return ok;
}

// 1 when the page refers to a content stream the file does not hold, as in a truncated file
// (a page without /Contents is blank, not damaged).
int contents_missing(fz_context* ctx, pdf_page* page) {
    int missing = 0;
    fz_var(missing);
    fz_try(ctx) {
        pdf_obj* contents = pdf_dict_get(ctx, page->obj, PDF_NAME(Contents));
        if (pdf_is_indirect(ctx, contents) && !pdf_is_stream(ctx, contents) && !pdf_is_array(ctx, contents)) {
            missing = 1;
        } else if (pdf_is_array(ctx, contents)) {
            const int n = pdf_array_len(ctx, contents);
            for (int i = 0; i < n; ++i) {
                pdf_obj* part = pdf_array_get(ctx, contents, i);
                if (pdf_is_indirect(ctx, part) && !pdf_is_stream(ctx, part)) missing = 1;
            }
        }
    }
    fz_catch(ctx) { missing = 1; }
    return missing;
}

struct PageHolder {
    fz_context* ctx;
    pdf_page* page;
    ~PageHolder() { fz_drop_page(ctx, &page->super); }
};

}  // namespace

int xref_length(fz_context* ctx, pdf_document* doc) {
    int count = -1;
    fz_var(count);
    fz_try(ctx) { count = pdf_xref_len(ctx, doc); }
    fz_catch(ctx) { count = -1; }
    return count;
}

fz_page* load_pdf_page(fz_context* ctx, pdf_document* doc, int index) {
    pdf_obj* object = nullptr;
    int before = 0;
    fz_var(object);
    fz_var(before);
    if (doc->fwd_page_map != nullptr && index >= 0 && index < doc->map_page_count && doc->fwd_page_map[index] > 0) {
        pdf_obj* ref = pdf_new_indirect(ctx, doc, doc->fwd_page_map[index], 0);
        fz_try(ctx) {
            object = pdf_resolve_indirect(ctx, ref);
            before = object != nullptr ? pdf_obj_refs(ctx, object) : 0;
        }
        fz_always(ctx) { pdf_drop_obj(ctx, ref); }
        fz_catch(ctx) { object = nullptr; }
    }
    fz_page* page = nullptr;
    fz_var(page);
    fz_try(ctx) { page = fz_load_page(ctx, &doc->super, index); }
    fz_always(ctx) {
        // A loaded page keeps one reference; one more is the lookup's. A page that fails to load
        // after the lookup (a /Parent cycle met while inheriting its attributes) keeps none, and
        // the lookup's is still there.
        if (object != nullptr && pdf_obj_refs(ctx, object) == before + (page != nullptr ? 2 : 1))
            pdf_drop_obj(ctx, object);
    }
    fz_catch(ctx) { fz_rethrow(ctx); }
    return page;
}

Document::Document(std::string path) : path_(std::move(path)) {
    struct stat st;
    if (::stat(path_.c_str(), &st) != 0) throw_os_error(errno, quoted_path(path_));
    if (S_ISDIR(st.st_mode)) throw_os_error(EISDIR, quoted_path(path_));
    if (!S_ISREG(st.st_mode)) fs::require_regular_file(path_);
    if (!has_pdf_header(path_)) throw ValueError("Cannot read PDF file " + quoted_path(path_) + ": not a PDF file");
    context_.set_file_bytes(static_cast<std::int64_t>(st.st_size));
    fz_context* ctx = context_.get();
    doc_ = open_pdf(ctx, path_.c_str());
    if (doc_ == nullptr) fail(context_.caught_message());
    const int unlocked = unlock(ctx, doc_);
    if (unlocked == 0) {
        pdf_drop_document(ctx, doc_);
        doc_ = nullptr;
        throw ValueError("Cannot read PDF file " + quoted_path(path_) + ": it is encrypted and needs a password");
    }
    if (unlocked < 0) fail(context_.caught_message());
    claimed_page_count_ = count_pages(ctx, doc_);
    // MuPDF's first look-up of the page tree can fail inside a damaged object stream (one that
    // lists itself) and count none, yet keep what it read of the stream: a second count finds
    // the pages, as MuPDF's own readers do when they count again.
    if (claimed_page_count_ == 0) claimed_page_count_ = count_pages(ctx, doc_);
    if (claimed_page_count_ < 0) fail(context_.caught_message());
    if (claimed_page_count_ == 0) {
        const std::string why = context_.first_message();
        fail("no page can be read (it holds no pages" + (why.empty() ? std::string() : ": " + why) + ")");
    }
    // Per-page work and memory follow the pages the tree holds, never the count it claims.
    const TreeCount tree = pages_held(ctx, doc_);
    if (tree.too_deep)
        fail("no page can be read (its page tree is nested more than " + std::to_string(kMaxTreeDepth) +
             " levels deep)");
    if (tree.leaves == 0) fail("no page can be read (its page tree holds no page)");
    const int held = tree.leaves;
    page_count_ = held < 0 ? claimed_page_count_ : std::min(claimed_page_count_, held);
    if (held >= 0 && load_page_map(ctx, doc_, held, claimed_page_count_)) {
        page_map_loaded_ = true;
        page_count_ = std::min(page_count_, doc_->map_page_count);
    }
    // Repair happens while opening, or later when an object turns out broken (see repaired()).
    repaired_ = pdf_was_repaired(ctx, doc_) != 0;
}

std::string Document::missing_pages_warning() const {
    if (claimed_page_count_ <= page_count_) return "";
    return "PDF file " + quoted_path(path_) + " claims " + std::to_string(claimed_page_count_) + " pages but holds " +
           std::to_string(page_count_) + "; only those are read";
}

bool Document::repaired() const { return repaired_ || pdf_was_repaired(context_.get(), doc_) != 0; }

Document::~Document() { drop(); }

void Document::drop() {
    if (doc_ == nullptr) return;
    if (page_map_loaded_) pdf_drop_page_tree(context_.get(), doc_);
    pdf_drop_document(context_.get(), doc_);
    doc_ = nullptr;
}

void Document::fail(const std::string& what) const {
    std::string message = "Cannot read PDF file " + quoted_path(path_) + ": " + what;
    // Only reached from the constructor, where the destructor will not run.
    const_cast<Document*>(this)->drop();
    throw ValueError(message);
}

PageContent Document::read_page(int index) { return read(index, true); }

PageContent Document::read_paths(int index) { return read(index, false); }

PageContent Document::read(int index, bool with_chars) {
    if (index < 0 || index >= page_count_) throw IndexError("page index out of range");
    throw_if_cancelled("reading the PDF");  // every page: a long document ends soon after a cancel
    fz_context* ctx = context_.get();
    PageContent content;
    content.number = index + 1;
    pdf_page* raw = load_page(ctx, doc_, index);
    if (raw == nullptr) {
        content.error = context_.caught_message();
        content.readable = false;
        return content;
    }
    PageHolder holder{ctx, raw};

    fz_rect box;
    int rotate = 0;
    if (!page_frame(ctx, raw, &box, &rotate)) {
        content.error = context_.caught_message();
        content.readable = false;
        return content;
    }
    rotate = ((rotate % 360) + 360) % 360;
    // Page frame: the MediaBox turned by /Rotate with its lower-left corner at the origin.
    fz_matrix ctm;
    if (rotate == 90)
        ctm = fz_make_matrix(0, -1, 1, 0, -box.y0, box.x1);
    else if (rotate == 180)
        ctm = fz_make_matrix(-1, 0, 0, -1, box.x1, box.y1);
    else if (rotate == 270)
        ctm = fz_make_matrix(0, 1, -1, 0, box.y1, -box.x0);
    else
        ctm = fz_make_matrix(1, 0, 0, 1, -box.x0, -box.y0);
    const fz_point a = fz_transform_point_xy(box.x0, box.y0, ctm);
    const fz_point b = fz_transform_point_xy(box.x1, box.y1, ctm);

    content.width = std::fabs(static_cast<double>(a.x) - b.x);
    content.height = std::fabs(static_cast<double>(a.y) - b.y);
    if (contents_missing(ctx, raw)) {
        content.error = "its content stream is missing";
        content.readable = false;
        return content;
    }
    CharDevice device(ctx, doc_, font_readings_);
    context_.clear_messages();
    // Characters and paths need no picture: inline ones are passed over undecoded.
    PageRun run(context_, 0);
    if (with_chars) content.chars.reserve(chars_hint_);
    content.error = device.run(raw, ctm, content, with_chars);
    if (with_chars) chars_hint_ = std::min(content.chars.size(), kMaxCharsHint);
    content.warnings = run.take_warnings();
    // The counted errors come without a message; MuPDF's first report says what they were.
    if (!content.error.empty() && !context_.first_message().empty() && content.error != context_.first_message())
        content.error += " (" + context_.first_message() + ")";
    return content;
}

}  // namespace zanth_tessel::formats::pdf
