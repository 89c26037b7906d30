/*
 * Walks the readable pages of a PDF, analyses each one's layout, orders its containers and hands
 * the result to a visitor. Words are cut from the containers by a splitter that follows the
 * decoded container text and the page's characters side by side, collecting a box and a style
 * tally for each word. When the shared reading wants words, they are recorded before the visitor
 * sees the page. The tally serves both the ranked style list of the metadata and the single size
 * kept in the word digest.
 */
#include "zanth_tessel/loader/pdf/pdf_text_pages.hpp"

#include <algorithm>
#include <cmath>

#include "formats/pdf/reading_order.hpp"
#include "support/math.hpp"
#include "support/text.hpp"
#include "zanth_tessel/loader/pdf/pdf_reading.hpp"

namespace zanth_tessel::loader::pdf_text_pages {

using namespace formats::pdf;

namespace {

// Words of one container. A cursor walks the container's text beside its characters so that
// the spaces and line ends the layout analysis inserted end words too. The cursor moves by the
// length of each character's text (a ligature stands for several) and stops at the text's end.
class WordSplitter {
public:
    WordSplitter(const PageText& page, std::vector<Word>& out) : page_(page), out_(out) {}

    void split(const TextContainer& container) {
        if (container.is_line) return;  // its children are characters, not lines
        const std::u32string text = text::decode(container_text(container, page_.content.chars));
        size_t cursor = 0;
        for (const TextLine& line : container.lines) {
            for (const LineItem& item : line.items) {
                // Items without a character are skipped and do not move the cursor; the check
                // below catches up with the text they added.
                if (item.char_index < 0) continue;
                const Char& c = page_.content.chars[item.char_index];
                const bool blank = text::is_space(c.text);
                // With text "ab c" whose space was inserted, the cursor is 2 when "c" arrives:
                // "ab" is ended and the cursor moves to 3. A drawn space takes the blank branch
                // instead.
                if (cursor < text.size() && text::is_space(text[cursor]) && !blank) {
                    end_word();
                    while (cursor < text.size() && text::is_space(text[cursor])) ++cursor;
                }
                if (blank) {
                    end_word();
                } else {
                    word_ += c.text;
                    grow_box(c);
                    styles_.add(c);
                }
                // A ligature whose text is "ffi" moves the cursor by 3, and a character with empty
                // text still moves it by 1.
                cursor = std::min(text.size(), cursor + std::max<size_t>(1, text::length(c.text)));
            }
            // A line's end always ends the word, so a word broken over two lines gives two.
            end_word();
        }
    }

private:
    // Called for every character: the rounded box is grown in place, without a list per character.
    void grow_box(const Char& c) {
        const double h = static_cast<double>(page_.layout_height);
        // Subtracting from the page height turns y upside down: at height 800, y0 = 700 and y1 =
        // 712 give bottom 100 and top 88. That is why the bottom grows with max and the top with
        // min.
        const std::int64_t box[4] = {py::round(c.x0), py::round(c.x1), py::round(std::fabs(h - c.y0)),
                                     py::round(std::fabs(h - c.y1))};
        if (!has_box_) {
            std::copy(box, box + 4, box_);
            has_box_ = true;
            return;
        }
        box_[0] = std::min(box_[0], box[0]);
        box_[1] = std::max(box_[1], box[1]);
        box_[2] = std::max(box_[2], box[2]);
        box_[3] = std::min(box_[3], box[3]);
    }

    // Harmless without a pending word, so blanks in a row and line ends yield no empty words. The
    // state is reset even after the moves, since a moved-from string or tally has no promised
    // content.
    void end_word() {
        if (!word_.empty())
            out_.push_back({std::move(word_), std::vector<std::int64_t>(box_, box_ + 4), std::move(styles_),
                            page_.page_index + 1, page_.layout_width, page_.layout_height});
        word_.clear();
        has_box_ = false;
        styles_ = {};
    }

    const PageText& page_;
    std::vector<Word>& out_;
    std::string word_;
    std::int64_t box_[4] = {};
    bool has_box_ = false;
    StyleTally styles_;
};

}  // namespace

void for_each_page(const std::string& path, zanth_tessel::logging::Logger& log,
                   const std::function<void(const PageText&)>& visit, Outline* outline) {
    const std::shared_ptr<PDFReading> reading = PDFReading::open(path);
    for (int i = 0; i < reading->page_count(); ++i) {
        const PageContent content = reading->read_page(i, log);
        if (!content.readable) continue;
        std::vector<TextContainer> containers = analyze_layout(content);
        order_for_reading(containers);
        // Refers to `content` without copying it, so a visitor must not keep the page beyond its
        // call.
        const PageText page{content, std::move(containers), py::round(content.width), py::round(content.height), i};
        // Has to follow read_page(), which records the tables the words are matched against. A
        // page recorded by an earlier loader is not split again.
        if (reading->records_words() && reading->words(i) == nullptr) {
            std::vector<Word> words;
            page_words(page, words);
            reading->record_words(i, words);
        }
        visit(page);
    }
    // Throws when no page could be read, in which case `outline` is left untouched.
    reading->finish(log);
    if (outline != nullptr) *outline = reading->outline();
}

void page_words(const PageText& page, std::vector<Word>& out) {
    WordSplitter splitter(page, out);
    for (const TextContainer& container : page.containers) splitter.split(container);
}

std::vector<std::int64_t> coordinates(double x0, double y0, double x1, double y1, std::int64_t height) {
    const double h = static_cast<double>(height);
    return {py::round(x0), py::round(x1), py::round(std::fabs(h - y0)), py::round(std::fabs(h - y1))};
}

model::ElementMetadata text_metadata(const model::ElementMetadata& declared, Value styles,
                                     const std::vector<std::int64_t>& coordinates, std::int64_t layout_width,
                                     std::int64_t layout_height, int page_number) {
    Value keys = Value::object();
    Value::object_t& entries = keys.get_ref<Value::object_t&>();
    // Entries are appended without a check for duplicates, so each key must appear once here.
    entries.reserve(7);
    entries.emplace_back("font_size", styles.empty() ? Value(nullptr) : styles[0][0]);
    entries.emplace_back("font_family", styles.empty() ? Value(nullptr) : styles[0][1]);
    entries.emplace_back("coordinates", coordinates);
    entries.emplace_back("layout_width", layout_width);
    entries.emplace_back("layout_height", layout_height);
    entries.emplace_back("page_number", page_number);
    // Moved last, because font_size and font_family above are read from the same value.
    entries.emplace_back("sorted_element_format", std::move(styles));
    model::ElementMetadata metadata = declared;
    metadata.update(std::move(keys));
    return metadata;
}

void StyleTally::add(const Char& c) {
    // Called for every character: compare in place rather than build a key each time.
    if (c.size != last_size_) {
        // The starting NaN equals nothing, so the first character always gets its size rounded.
        last_size_ = c.size;
        last_rounded_ = py::round(c.size);
    }
    const std::int64_t size = last_rounded_;
    auto matches = [&](const std::pair<std::int64_t, std::string>& known) {
        return known.first == size && known.second == c.fontname;
    };
    // The bound check covers an empty tally, where last_ is 0 and there is no entry to compare.
    if (last_ < styles_.size() && matches(styles_[last_].first)) {
        ++styles_[last_].second;
        return;
    }
    for (size_t i = 0; i < styles_.size(); ++i)
        if (matches(styles_[i].first)) {
            ++styles_[i].second;
            last_ = i;
            return;
        }
    last_ = styles_.size();
    styles_.emplace_back(std::pair<std::int64_t, std::string>{size, c.fontname}, 1);
}

Value StyleTally::ranked() const {
    auto sorted = styles_;
    // Stability keeps ties in first-seen order: counts 3, 5, 5 rank as second, third, first.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    Value out = Value::array();
    for (const auto& [style, count] : sorted) out.push_back(Value::array({style.first, style.second}));
    return out;
}

std::int64_t StyleTally::top_size() const {
    // stable_sort by count, descending: the first style with the highest count.
    const auto* best = styles_.empty() ? nullptr : &styles_.front();
    for (const auto& style : styles_)
        if (style.second > best->second) best = &style;
    return best == nullptr ? 0 : best->first.first;
}

}  // namespace zanth_tessel::loader::pdf_text_pages
