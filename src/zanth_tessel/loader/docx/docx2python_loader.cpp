#include "zanth_tessel/loader/docx/docx2python_loader.hpp"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "formats/frame/markdown.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/digest.hpp"
#include "support/text.hpp"
#include "zanth_tessel/loader/loader_utils.hpp"
#include "zanth_tessel/model/media.hpp"

namespace zanth_tessel::loader {

using model::Element;
using model::ElementMetadata;
namespace element = model::element;

namespace {

ElementMetadata copy_base(const ElementMetadata& base) {
    return ElementMetadata(base.source(), base.source_type(), base.loaded_datetime());
}

std::string join_cell(const ooxml::DocxReading::Cell& cell) {
    std::string out;
    for (std::size_t i = 0; i < cell.size(); ++i) {
        if (i) out += '\n';
        out += cell[i].text;
    }
    return out;
}

// Applies `rewrite` to the element's text and to every cell of its raw_table, so that a table
// chunk never shows a marker the text no longer has.
void rewrite_element(Element& e, const std::function<std::string(const std::string&)>& rewrite) {
    e.text = rewrite(e.text);
    Value* raw = e.metadata.find("raw_table");
    if (!raw || !raw->is_array()) return;
    for (Value& row : *raw) {
        if (!row.is_array()) continue;
        for (Value& cell : row)
            if (cell.is_string()) cell = rewrite(cell.get<std::string>());
    }
}

// The notes of one kind ("----footnote<id>----" markers), each with its replacement: "[" + its
// text + "]". Notes rank in ascending numeric id order, and a marker inside a note's text is
// replaced only by a note ranked after it, as replacing the notes one after another in that order
// would; the text is then rewritten in one pass, whatever the number of notes.
struct NoteMarkers {
    std::string prefix;
    std::unordered_map<std::string, std::size_t> rank;
    std::vector<std::string> replacement;
};

// The text the notes may add where they are repeated at their references: what the document's
// text cap leaves (a note of 15 KB cited 100,000 times wrote 1.5 GB). `over` is set once a
// reference past it kept its marker.
struct NoteRoom {
    std::size_t bytes;
    bool over = false;
};

// `s` with each marker of a note ranked `first` or later replaced, while `room` lasts.
std::string replace_markers(const std::string& s, const NoteMarkers& notes, std::size_t first, NoteRoom& room) {
    static constexpr std::string_view kEnd = "----";
    std::string out;
    std::size_t pos = 0;
    for (std::size_t at; (at = s.find(notes.prefix, pos)) != std::string::npos;) {
        std::size_t id = at + notes.prefix.size();
        std::size_t end = s.find(kEnd, id);
        if (end == std::string::npos) break;
        auto found = notes.rank.find(s.substr(id, end - id));
        if (found == notes.rank.end() || found->second < first) {
            // Not a marker of ours: its closing dashes may open the next one.
            out.append(s, pos, id - pos);
            pos = id;
            continue;
        }
        const std::string& note = notes.replacement[found->second];
        if (note.size() > room.bytes) {
            room.over = true;
            out.append(s, pos, end + kEnd.size() - pos);  // the marker stays
        } else {
            room.bytes -= note.size();
            out.append(s, pos, at - pos);
            out += note;
        }
        pos = end + kEnd.size();
    }
    out.append(s, pos);
    return out;
}

NoteMarkers note_markers(std::string prefix, const std::map<std::string, std::string>& notes, NoteRoom& room) {
    std::vector<std::pair<std::string, std::string>> ordered(notes.begin(), notes.end());
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        return std::strtoll(a.first.c_str(), nullptr, 10) < std::strtoll(b.first.c_str(), nullptr, 10);
    });
    NoteMarkers out{std::move(prefix), {}, std::vector<std::string>(ordered.size())};
    for (std::size_t r = 0; r < ordered.size(); ++r) out.rank.emplace(ordered[r].first, r);
    // Last first, so the notes a note's markers name are already rewritten.
    for (std::size_t r = ordered.size(); r-- > 0;)
        out.replacement[r] = "[" + replace_markers(ordered[r].second, out, r + 1, room) + "]";
    return out;
}

}  // namespace

DOCX2PythonLoader::DOCX2PythonLoader(bool duplicate_merged_cells) : duplicate_merged_cells_(duplicate_merged_cells) {}

Value DOCX2PythonLoader::settings() const { return {{"duplicate_merged_cells", duplicate_merged_cells_}}; }

const Regex& DOCX2PythonLoader::hyperlink_pattern() const {
    static const Regex pattern(R"re(<a\s+[^>]*href="([^"]*)"[^>]*>([^<]*)</a>)re");
    return pattern;
}

Value DOCX2PythonLoader::load(const std::string& source, const Value& loaded_elements, const Kwargs& kwargs) {
    validate_file_extension(source, "DOCX", "DOCX2Python Loader");
    try {
        ooxml::DocxReading doc(source, duplicate_merged_cells_);
        ElementMetadata base = create_base_element_metadata(metadata_source(source, kwargs),
                                                            std::string(model::element_metadata::DOCX));
        std::vector<Element> elements;
        frame::RenderBudget budget(source);
        for (const Section& section : doc.body()) {
            bool is_table = std::any_of(section.begin(), section.end(), [](const auto& row) { return row.size() > 1; });
            if (is_table) {
                try {
                    Element e = extract_table_element(section, base, &budget);
                    if (!e.text.empty()) elements.push_back(std::move(e));
                } catch (const frame::TableTooLargeError& error) {
                    // One table too large to render fails alone.
                    zanth_core::LoggerManager().get_logger(class_name())->warning("Skipping a table: %s", error.what());
                }
            } else {
                std::vector<Element> texts = extract_text_elements(section, base);
                elements.insert(elements.end(), std::make_move_iterator(texts.begin()), std::make_move_iterator(texts.end()));
            }
        }
        elements = add_header_footer_info(std::move(elements), base, doc);
        elements = process_and_embed_media_references(std::move(elements), doc, base);
        elements = append_endnote_footnote_information(std::move(elements), doc);
        elements = convert_hyperlink_to_markdown(std::move(elements));
        return Element::to_list_dict(elements);
    } catch (const Exception&) {
        rethrow_naming_source(source);
    }
}

Element DOCX2PythonLoader::extract_table_element(const Section& table, const ElementMetadata& element_metadata,
                                                 frame::RenderBudget* budget) const {
    std::vector<std::vector<std::string>> grid;
    for (const auto& row : table) {
        std::vector<std::string> cells;
        for (const auto& cell : row) cells.push_back(join_cell(cell));
        grid.push_back(std::move(cells));
    }
    grid = trim_table_empty_cells(grid);
    if (grid.empty()) return Element("", element_metadata, std::string(element::UNCATEGORIZED_TEXT));
    ElementMetadata metadata = copy_base(element_metadata);
    Value raw = Value::array();
    for (const auto& row : grid) raw.push_back(row);
    metadata.set("raw_table", std::move(raw));
    return Element(frame::to_markdown(frame::Frame::from_rows(grid), {.index = true, .budget = budget}),
                   std::move(metadata), std::string(element::TABLE));
}

std::vector<Element> DOCX2PythonLoader::extract_text_elements(const Section& section,
                                                              const ElementMetadata& element_metadata) const {
    std::vector<Element> out;
    for (const auto& row : section)
        for (const auto& cell : row)
            for (const auto& paragraph : cell) {
                // The style comes from the reader as its own value.
                ElementMetadata metadata = copy_base(element_metadata);
                metadata.set("style_name", paragraph.style);
                out.emplace_back(text::rstrip(paragraph.text), std::move(metadata), std::string(element::UNCATEGORIZED_TEXT));
            }
    return out;
}

std::vector<Element> DOCX2PythonLoader::add_header_footer_info(std::vector<Element> elements,
                                                               const ElementMetadata& element_metadata,
                                                               const ooxml::DocxReading& doc) const {
    std::vector<Element> out;
    out.reserve(doc.header().size() + elements.size() + doc.footer().size());
    for (const std::string& text : doc.header()) out.emplace_back(text, copy_base(element_metadata), std::string(element::HEADER));
    for (Element& e : elements) out.push_back(std::move(e));
    for (const std::string& text : doc.footer()) out.emplace_back(text, copy_base(element_metadata), std::string(element::FOOTER));
    return out;
}

std::vector<Element> DOCX2PythonLoader::process_and_embed_media_references(std::vector<Element> elements,
                                                                           const ooxml::DocxReading& doc,
                                                                           const ElementMetadata& base_element_metadata) const {
    const auto& images = doc.images();
    if (images.empty()) return elements;
    static constexpr std::string_view kPrefix = "----media/";
    std::vector<std::string> keys;
    for (const auto& image : images) keys.push_back(std::string(kPrefix) + image.first + "----");
    // Each picture's Media dictionary is made once, the first time a text refers to it.
    std::vector<std::optional<Value>> media(images.size());
    auto media_of = [&](std::size_t i) -> const Value& {
        if (!media[i]) {
            model::Media m(model::MediaType::IMAGE, digest::base64_encode(images[i].second), model::MediaContentType::BASE64);
            media[i] = m.to_dict();
        }
        return *media[i];
    };

    std::vector<Element> updated;
    updated.reserve(elements.size());
    for (Element& e : elements) {
        // Distinct references in order of first appearance; at one position the first key in
        // image order wins, as an alternation would.
        std::vector<std::size_t> refs;
        for (std::size_t pos = e.text.find(kPrefix); pos != std::string::npos; pos = e.text.find(kPrefix, pos)) {
            std::size_t matched = keys.size();
            for (std::size_t k = 0; k < keys.size(); ++k)
                if (e.text.compare(pos, keys[k].size(), keys[k]) == 0) {
                    matched = k;
                    break;
                }
            if (matched == keys.size()) {
                pos += kPrefix.size();
                continue;
            }
            if (std::find(refs.begin(), refs.end(), matched) == refs.end()) refs.push_back(matched);
            pos += keys[matched].size();
        }
        if (refs.empty()) {
            updated.push_back(std::move(e));
            continue;
        }
        Value list = Value::array();
        for (std::size_t k : refs) {
            const Value& m = media_of(k);
            std::string reference = "[" + m["media_id"].get<std::string>() + "]";
            rewrite_element(e, [&](const std::string& s) { return text::replace(s, keys[k], reference); });
            list.push_back(m);
        }
        e.metadata.set("media", list);
        updated.push_back(std::move(e));
        for (const Value& m : list) {
            ElementMetadata metadata = copy_base(base_element_metadata);
            metadata.set("media", Value::array({m}));
            updated.emplace_back("[" + m["media_id"].get<std::string>() + "]", std::move(metadata), std::string(element::IMAGE));
        }
    }
    return updated;
}

std::vector<Element> DOCX2PythonLoader::append_endnote_footnote_information(std::vector<Element> elements,
                                                                            const ooxml::DocxReading& doc,
                                                                            std::size_t max_characters) const {
    // Notes nested in notes count as they are written out, and so does each reference.
    NoteRoom room{max_characters};
    NoteMarkers footnotes = note_markers("----footnote", doc.footnotes(), room);
    NoteMarkers endnotes = note_markers("----endnote", doc.endnotes(), room);
    std::size_t written = 0;
    for (const Element& e : elements) written += e.text.size();
    room.bytes = max_characters - std::min(max_characters, written);
    auto rewrite = [&](const std::string& s) {
        return replace_markers(replace_markers(s, footnotes, 0, room), endnotes, 0, room);
    };
    for (Element& e : elements) rewrite_element(e, rewrite);
    if (room.over)
        zanth_core::LoggerManager().get_logger(class_name())->warning(
            "DOCX file '%s': its notes, written out at each reference, pass %d bytes of text; the references past "
            "them keep their markers", doc.path(), max_characters);
    return elements;
}

std::vector<Element> DOCX2PythonLoader::convert_hyperlink_to_markdown(std::vector<Element> elements) const {
    const Regex& pattern = hyperlink_pattern();
    auto rewrite = [&](const std::string& s) {
        return s.find("<a") == std::string::npos ? s : pattern.sub(R"([\2](\1))", s);
    };
    for (Element& e : elements) rewrite_element(e, rewrite);
    return elements;
}

}  // namespace zanth_tessel::loader
