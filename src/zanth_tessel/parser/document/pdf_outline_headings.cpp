#include "zanth_tessel/parser/document/pdf_outline_headings.hpp"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>

#include "support/text.hpp"
#include "zanth_tessel/parser/document/pdf_heading_text.hpp"

namespace zanth_tessel::parser {

using model::Element;
namespace element = model::element;

namespace {

double page_of(const Element& e) {
    const Value* page = e.metadata.find("page_number");
    return page != nullptr && page->is_number() ? page->get<double>() : -1;
}

// The elements of one page that hold a run of words, in order, with where the run stands (the
// byte offset a split would cut at), and how far the first unnamed one has been looked for.
struct Candidates {
    std::vector<std::pair<std::size_t, std::size_t>> at;
    std::size_t next = 0;
};
using RunIndex = std::unordered_map<std::string, Candidates>;

// One page's uncategorized elements indexed by their words (whole, for those short enough to be
// a heading), by their leading runs and by their trailing runs; each index made when first asked.
struct PageIndex {
    std::vector<std::size_t> elements;
    bool whole_made = false, runs_made = false;
    RunIndex whole, prefixes, suffixes;
};

class Matcher {
public:
    Matcher(std::vector<Element>& elements, const std::unordered_set<std::string>& wanted)
        : elements_(elements), wanted_(wanted), named_(elements.size(), 0) {
        for (std::size_t i = 0; i < elements.size(); ++i)
            if (elements[i].structure == element::UNCATEGORIZED_TEXT) pages_[page_of(elements[i])].elements.push_back(i);
    }

    std::vector<int>& named() { return named_; }

    enum class Kind { whole, prefix, suffix };

    // The first unnamed element of the page, the next or the previous one that holds `words` as
    // `kind` says, with the run's offset.
    std::optional<std::pair<std::size_t, std::size_t>> find(double page, Kind kind, const std::string& words) {
        for (double p : {page, page + 1, page - 1}) {
            auto it = pages_.find(p);
            if (it == pages_.end()) continue;
            RunIndex& index = index_of(it->second, kind);
            auto found = index.find(words);
            if (found == index.end()) continue;
            Candidates& c = found->second;
            while (c.next < c.at.size() && named_[c.at[c.next].first] != 0) ++c.next;
            if (c.next < c.at.size()) return c.at[c.next];
        }
        return std::nullopt;
    }

private:
    RunIndex& index_of(PageIndex& page, Kind kind) {
        if (kind == Kind::whole) {
            if (!page.whole_made) make_whole(page);
            return page.whole;
        }
        if (!page.runs_made) make_runs(page);
        return kind == Kind::prefix ? page.prefixes : page.suffixes;
    }

    void make_whole(PageIndex& page) {
        page.whole_made = true;
        for (std::size_t i : page.elements) {
            const std::string& text = elements_[i].text;
            if (text::length(text) > pdf_heading_text::MAX_HEADING_CHARS) continue;
            std::string words = pdf_heading_text::heading_words(text);
            if (wanted_.contains(words)) page.whole[std::move(words)].at.emplace_back(i, 0);
        }
    }

    void make_runs(PageIndex& page) {
        page.runs_made = true;
        for (std::size_t i : page.elements) {
            for (pdf_heading_text::WordRun& run : pdf_heading_text::heading_prefixes(elements_[i].text))
                if (wanted_.contains(run.words)) page.prefixes[std::move(run.words)].at.emplace_back(i, run.end);
            for (pdf_heading_text::WordRun& run : pdf_heading_text::heading_suffixes(elements_[i].text))
                if (wanted_.contains(run.words)) page.suffixes[std::move(run.words)].at.emplace_back(i, run.start);
        }
    }

    std::vector<Element>& elements_;
    const std::unordered_set<std::string>& wanted_;
    std::vector<int> named_;
    std::unordered_map<double, PageIndex> pages_;
};

struct Split {
    std::size_t element;
    std::size_t offset;
    bool heading_first;  // the heading starts the element (else it ends it)
};

// Cuts each split element in two at its offset, the heading keeping its level and the other part
// none; later elements first, so that the earlier indexes stay.
void apply_splits(std::vector<Element>& elements, std::vector<int>& named, std::vector<Split> splits) {
    std::sort(splits.begin(), splits.end(), [](const Split& a, const Split& b) { return a.element > b.element; });
    for (const Split& split : splits) {
        const std::size_t i = split.element;
        const std::string_view text(elements[i].text);
        Element second(text::strip(text.substr(split.offset)), elements[i].metadata);
        elements[i].text = text::strip(text.substr(0, split.offset));
        elements.insert(elements.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(second));
        const int level = named[i];
        named.insert(named.begin() + static_cast<std::ptrdiff_t>(i) + 1, split.heading_first ? 0 : level);
        if (!split.heading_first) named[i] = 0;
    }
}

}  // namespace

PdfOutlineHeadings::PdfOutlineHeadings(const Value& outline) {
    if (!outline.is_array()) return;
    for (const Value& entry : outline) {
        if (!entry.is_array() || entry.size() < 3 || !entry[0].is_number_integer() || !entry[1].is_string() ||
            !entry[2].is_number())
            continue;
        const auto level = entry[0].get<std::int64_t>();
        const double page = entry[2].get<double>();
        const std::string& title = entry[1].get_ref<const std::string&>();
        std::string words = pdf_heading_text::heading_words(title);
        if (level < 1 || page < 1 || words.empty()) continue;
        entries_.push_back({static_cast<int>(std::min<std::int64_t>(level, element::MAX_HEADING_LEVEL)), page,
                            std::move(words), pdf_heading_text::heading_words(title, true)});
    }
}

std::vector<int> PdfOutlineHeadings::name(std::vector<Element>& elements) const {
    std::unordered_set<std::string> wanted;
    for (const Entry& entry : entries_) {
        wanted.insert(entry.words);
        wanted.insert(entry.full_words);
    }
    Matcher matcher(elements, wanted);
    std::vector<int>& named = matcher.named();
    using Kind = Matcher::Kind;
    std::vector<const Entry*> unmatched;
    for (const Entry& entry : entries_) {
        if (auto found = matcher.find(entry.page, Kind::whole, entry.words)) named[found->first] = entry.level;
        else unmatched.push_back(&entry);
    }
    // The layout can set a heading in one box with the paragraph it opens ("3.5 The unit macros
    // The package always defines...") or at the end of the one before ("... as shown. 4 Results":
    // a numbered heading, its number as the title writes it).
    std::vector<Split> splits;
    std::vector<const Entry*> still;
    for (const Entry* entry : unmatched) {
        if (auto found = matcher.find(entry->page, Kind::prefix, entry->words)) {
            named[found->first] = entry->level;
            splits.push_back({found->first, found->second, true});
        } else {
            still.push_back(entry);
        }
    }
    for (const Entry* entry : still) {
        auto found = matcher.find(entry->page, Kind::suffix, entry->full_words);
        if (!found) continue;
        named[found->first] = entry->level;
        splits.push_back({found->first, found->second, false});
    }
    std::vector<int> levels = std::move(named);
    apply_splits(elements, levels, std::move(splits));
    for (std::size_t i = 0; i < elements.size(); ++i)
        if (levels[i] > 0) elements[i].structure = element::HEADING[levels[i]];
    return levels;
}

}  // namespace zanth_tessel::parser
