/*
 * Reads a PDF page by page and remembers for each page whether it could be read, its tables and,
 * if asked, a digest of its words. A page starts as unknown; its first reading, in full or of the
 * paths alone, goes through note(), which settles the state and logs any damage once. In a shared
 * reading a full read also fills the page's table record, which later tables() calls return and
 * record_words() uses to place words in tables. finish() judges the file by the states learnt so
 * far, so it belongs after the walk over the pages.
 */
#include "zanth_tessel/loader/pdf/pdf_reading.hpp"

#include <algorithm>

#include "platform/zanth_core/logger_manager.hpp"
#include "support/math.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/loader/pdf/pdf_loader_utils.hpp"

namespace zanth_tessel::loader {

using namespace formats::pdf;

namespace {

// A pipeline reads one file; a few more cover a caller that loads several inside one scope.
constexpr size_t kSharedFiles = 4;

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// The tables on `page`'s paths; with `ruled_only`, filled boxes left out. Only the paths and
// the page's height matter to the finder.
std::vector<Table> tables_on(const PageContent& page, bool ruled_only) {
    if (page.paths.empty()) return {};
    // With nothing to leave out, the finder gets the page itself and no paths are copied.
    if (!ruled_only || std::none_of(page.paths.begin(), page.paths.end(), is_filled_box)) return find_tables(page);
    PageContent rules;
    rules.height = page.height;
    for (const PathObject& p : page.paths)
        if (!is_filled_box(p)) rules.paths.push_back(p);
    return find_tables(rules);
}

}  // namespace

model::ElementMetadata PDFPageTables::table_metadata(const model::ElementMetadata& base, const Table& table) const {
    model::ElementMetadata metadata(base.source(), base.source_type(), base.loaded_datetime());
    metadata.set("coordinates",
                 pdf_loader_utils::bbox_to_coordinates(table.bbox.x0, table.bbox.top, table.bbox.x1, table.bbox.bottom));
    // Rounded as for_each_page rounds the layout size, so table and text elements of one page
    // report the same numbers.
    metadata.set("layout_width", py::round(width));
    metadata.set("layout_height", py::round(height));
    return metadata;
}

// Points on an edge count as inside. Edges 10.4 and 50.6 become 10 and 51, so x = 10 is held
// although it lies left of the unrounded box.
bool rounded_box_holds(const TableBox& box, double x, double y) {
    const double x0 = py::round(box.x0), x1 = py::round(box.x1);
    const double top = py::round(box.top), bottom = py::round(box.bottom);
    return x >= x0 && x <= x1 && y >= top && y <= bottom;
}

// A rectangle 200 wide and 0.5 high fails the height test and can still rule a cell; one of 200 by
// 12 is a filled box.
bool is_filled_box(const PathObject& path) {
    return path.kind == PathKind::rect && path.width() >= 1 && path.height() >= 1;
}

PDFReading::PDFReading(const std::string& path, bool shared, bool records_words)
    : doc_(path), shared_(shared), records_words_(shared && records_words) {
    // The three lists have one slot per page from the start and keep that length; the slot is the
    // page index counted from 0.
    states_.assign(static_cast<size_t>(doc_.page_count()), PageState::unknown);
    tables_.resize(states_.size());
    words_.resize(states_.size());
}

std::shared_ptr<PDFReading> PDFReading::open(const std::string& path) {
    PDFReadingScope::Shared* shared = PDFReadingScope::current();
    FileIdentity identity;
    // A file that cannot be identified gets a reading of its own, and any error comes from opening
    // the document.
    if (shared == nullptr || !identify(path, identity)) return std::make_shared<PDFReading>(path, false);
    auto& files = shared->files;
    for (auto& [known, reading] : files)
        if (known == identity) return reading;
    // A changed file (same path, other identity) is read afresh.
    files.erase(std::remove_if(files.begin(), files.end(), [&](const auto& f) { return f.first.path == path; }),
                files.end());
    // Opened before the eviction below, so a file that fails to open does not push another one
    // out.
    auto reading = std::make_shared<PDFReading>(path, true, shared->record_words);
    // Drops the file added first, not the one least used: with four held, a fifth removes the
    // first. Loaders still holding that reading keep it alive through their pointer.
    if (files.size() >= kSharedFiles) files.erase(files.begin());
    files.emplace_back(std::move(identity), reading);
    return reading;
}

void PDFReading::note(const PageContent& content, zanth_tessel::logging::Logger& log) {
    // Page numbers count from 1, slots from 0; at() throws for a number outside the document.
    PageState& state = states_.at(static_cast<size_t>(content.number - 1));
    if (state != PageState::unknown) return;  // learnt (and reported) by an earlier reading
    state = content.readable ? PageState::readable : PageState::unreadable;
    for (const std::string& warning : content.warnings)
        log.warning("Page %d of PDF file %s %s", content.number, quoted(path()), warning);
    if (content.error.empty()) return;
    // A damaged but readable page sets this too, yet finish() quotes it only when no page was
    // readable, so the quoted error never comes from such a page.
    if (first_error_.empty()) first_error_ = "page " + std::to_string(content.number) + ": " + content.error;
    log.warning("Cannot read page %d of PDF file %s: %s; %s", content.number, quoted(path()), content.error,
                state == PageState::readable ? "keeping what was read before the damage" : "the page is skipped");
}

// Needs the page in full, since the cell texts are extracted from its content, and files the
// record under content.number, not under an index from the caller.
void PDFReading::record_tables(const PageContent& content) {
    auto tables = std::make_unique<PDFPageTables>();
    tables->width = content.width;
    tables->height = content.height;
    std::vector<Table> ruled = tables_on(content, true);
    // Without filled boxes both readings see the same paths: the tables are found once.
    const bool boxes = std::any_of(content.paths.begin(), content.paths.end(), is_filled_box);
    // `ruled` is copied here because the loop below moves its tables away.
    tables->all = boxes ? tables_on(content, false) : ruled;
    for (Table& table : ruled) {
        TableGrid grid = extract_table(table, content);
        tables->ruled.push_back({std::move(table), std::move(grid)});
    }
    tables_[static_cast<size_t>(content.number - 1)] = std::move(tables);
}

PageContent PDFReading::read_page(int index, zanth_tessel::logging::Logger& log) {
    PageContent content = doc_.read_page(index);
    note(content, log);
    // A reading that is not shared skips this, so a load that only wants text does not search for
    // tables; tables() finds them on demand.
    if (shared_ && content.readable && tables_[static_cast<size_t>(index)] == nullptr) record_tables(content);
    return content;
}

const PDFPageTables* PDFReading::tables(int index, zanth_tessel::logging::Logger& log) {
    if (index < 0 || index >= page_count()) throw IndexError("page index out of range");
    const auto slot = static_cast<size_t>(index);
    // A page known to be unreadable is not tried again and gives null. A filled slot is not
    // replaced, so the returned pointer stays good as long as the reading lives.
    if (tables_[slot] == nullptr && states_[slot] != PageState::unreadable) {
        // The tables depend on the paths alone; characters are read only where one stands.
        const PageContent paths = doc_.read_paths(index);
        note(paths, log);
        if (paths.readable) {
            if (tables_on(paths, true).empty()) {
                auto tables = std::make_unique<PDFPageTables>();
                tables->width = paths.width;
                tables->height = paths.height;
                // Filled boxes alone can still form tables, which belong in `all` even when
                // `ruled` is empty. Without such boxes both searches see the same paths, so `all`
                // stays empty too.
                if (std::any_of(paths.paths.begin(), paths.paths.end(), is_filled_box)) tables->all = tables_on(paths, false);
                tables_[slot] = std::move(tables);
            } else {
                // This second read is not passed to note(), which would ignore it: the state was
                // settled by the paths.
                record_tables(doc_.read_page(index));
            }
        }
    }
    return tables_[slot].get();
}

const PDFPageWords* PDFReading::words(int index) const {
    return index < 0 || index >= page_count() ? nullptr : words_[static_cast<size_t>(index)].get();
}

void PDFReading::record_words(int index, const std::vector<pdf_text_pages::Word>& words) {
    if (index < 0 || index >= page_count()) throw IndexError("page index out of range");
    auto digest = std::make_unique<PDFPageWords>();
    // Takes the record as it stands instead of calling tables(), so the page should have gone
    // through read_page() of a shared reading first. Without a record the sizes are still counted,
    // but no word is placed in a table.
    const PDFPageTables* tables = tables_[static_cast<size_t>(index)].get();
    for (const pdf_text_pages::Word& word : words) {
        const std::int64_t size = word.styles.top_size();
        auto& counts = digest->size_counts;
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == size; });
        if (it == counts.end()) counts.emplace_back(size, 1);
        else ++it->second;
        if (tables == nullptr) continue;
        const auto& c = word.coordinates;
        // Coordinates are [left, right, bottom, top], so left 10 and right 15 give x = 12.5;
        // dividing as double keeps the half.
        const double x = static_cast<double>(c[0] + c[1]) / 2, y = static_cast<double>(c[2] + c[3]) / 2;
        for (const Table& table : tables->all)
            if (rounded_box_holds(table.bbox, x, y)) {
                digest->in_tables.push_back({word.text, size, x, y});
                // A word inside two overlapping tables is recorded once.
                break;
            }
    }
    words_[static_cast<size_t>(index)] = std::move(digest);
}

bool PDFReading::has_all_words() const {
    // A page not yet read counts as missing, while an unreadable one is passed over because it can
    // never get words.
    for (size_t i = 0; i < states_.size(); ++i)
        if (states_[i] == PageState::unknown || (states_[i] == PageState::readable && words_[i] == nullptr)) return false;
    return true;
}

void PDFReading::finish(zanth_tessel::logging::Logger& log) {
    const bool any = std::any_of(states_.begin(), states_.end(), [](PageState s) { return s == PageState::readable; });
    const bool repaired = doc_.repaired();
    // An undamaged file with zero pages passes without an error; a repaired one with zero pages
    // throws.
    if (!any && (repaired || !states_.empty())) {
        const std::string why = repaired ? "the file is damaged and no page can be read"
                                         : "no page can be read (" + first_error_ + ")";
        throw ValueError("Cannot read PDF file " + quoted(path()) + ": " + why);
    }
    if (!warned_missing_pages_) {
        warned_missing_pages_ = true;
        const std::string missing = doc_.missing_pages_warning();
        if (!missing.empty()) log.warning("%s", missing);
    }
    if (repaired && !warned_repaired_) {
        warned_repaired_ = true;
        log.warning("PDF file %s is damaged (it had to be repaired); pages may be missing or incomplete",
                    quoted(path()));
    }
}

}  // namespace zanth_tessel::loader
