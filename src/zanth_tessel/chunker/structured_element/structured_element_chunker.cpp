#include "zanth_tessel/chunker/structured_element/structured_element_chunker.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <typeinfo>

#include "support/digest.hpp"
#include "support/errors.hpp"
#include "support/repr.hpp"
#include "support/text.hpp"
#include "zanth_tessel/chunker/chunk_relations.hpp"
#include "zanth_tessel/chunker/table/table_chunker.hpp"

namespace zanth_tessel::chunker {

namespace el = model::element;
using model::Element;
using model::ElementMetadata;

namespace structured_element_chunker {

namespace {
template <std::size_t N>
bool member(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}
}  // namespace

bool is_non_text(std::string_view structure) { return member(NON_TEXT_STRUCTURE, structure); }
bool is_boundary(std::string_view structure) { return member(BOUNDARY_STRUCTURES, structure); }

std::unique_ptr<RecursiveCharacterTextSplitter> default_text_splitter() {
    return std::make_unique<RecursiveCharacterTextSplitter>(
        std::vector<std::string>{"\n#", "\n\n", "\n", ". ", "! ", "? ", ", ", " ", ""}, 1800, 360);
}

}  // namespace structured_element_chunker

namespace {

template <class Out, class In>
void append(Out& out, In&& in) {
    out.insert(out.end(), std::make_move_iterator(in.begin()), std::make_move_iterator(in.end()));
}

using structured_element_chunker::is_boundary;
using structured_element_chunker::is_non_text;

bool is_heading_structure(std::string_view structure) {
    return structure == el::TITLE || std::find(el::HEADING.begin(), el::HEADING.end(), structure) != el::HEADING.end();
}

// The hierarchy key of a heading line ("# " to "####### " followed by a non-space), with the
// heading text; nothing for any other line.
std::optional<std::pair<std::string, std::string>> parse_heading_line(std::string_view line) {
    std::size_t marks = 0;
    while (marks < line.size() && line[marks] == '#') ++marks;
    if (marks < 1 || marks > 7 || marks + 1 >= line.size() || line[marks] != ' ') return std::nullopt;
    std::string_view heading = line.substr(marks + 1);
    std::u32string first = text::decode(text::slice(heading, 0, 1));
    if (first.empty() || text::is_space(first[0])) return std::nullopt;
    std::string key = marks == 1 ? std::string(el::TITLE) : std::string(el::HEADING[marks - 1]);
    return std::make_pair(std::move(key), std::string(heading));
}

// Whether `element` is a line of a Markdown or text file in heading form, its line ends aside:
// the text loader makes an element of every line, so its "# Guide" is the file's title. A line
// of that form from any other source (a shell prompt in a PDF, a comment of a code sample that
// a page or a PDF holds as a line of its own) is text.
bool is_heading_line(const Element& element) {
    std::string_view text = element.text;
    std::size_t end = text.find_last_not_of('\n');
    if (end == std::string_view::npos) return false;
    text = text.substr(0, end + 1);
    return text.find('\n') == std::string_view::npos && parse_heading_line(text).has_value() &&
           element.metadata.source_type() == model::element_metadata::TXT;
}

std::string setting_text(const Value& settings, const char* name, const char* fallback) {
    if (!settings.is_object()) return fallback;
    auto it = settings.find(name);
    return it == settings.end() ? fallback : py::str(*it);
}

std::string optional_number(std::optional<std::int64_t> value) {
    return value ? std::to_string(*value) : "0";
}

}  // namespace

StructuredElementChunker::StructuredElementChunker() : StructuredElementChunker(Options{}) {}

StructuredElementChunker::StructuredElementChunker(Options options)
    : text_splitter_(options.text_splitter ? std::move(options.text_splitter) : default_text_splitter()),
      table_chunker_(options.table_chunker ? std::move(options.table_chunker) : default_table_chunker()),
      is_parent_structure_info_included_(options.is_parent_structure_info_included),
      enable_smart_bypass_(options.enable_smart_bypass),
      small_document_threshold_chars_(options.small_document_threshold_chars),
      medium_document_threshold_chars_(options.medium_document_threshold_chars) {}

const std::shared_ptr<const TextSplitter>& StructuredElementChunker::default_text_splitter() {
    static const std::shared_ptr<const TextSplitter> shared(
        structured_element_chunker::default_text_splitter());
    return shared;
}

const std::shared_ptr<BaseChunker>& StructuredElementChunker::default_table_chunker() {
    static const std::shared_ptr<BaseChunker> shared = std::make_shared<TableChunker>();
    return shared;
}

Value StructuredElementChunker::settings() const {
    Value settings = Value::object();
    settings["is_parent_structure_info_included"] = is_parent_structure_info_included_;
    settings["enable_smart_bypass"] = enable_smart_bypass_;
    settings["small_document_threshold_chars"] = small_document_threshold_chars_;
    settings["medium_document_threshold_chars"] = medium_document_threshold_chars_;
    // The splitter and the table chunker are nested objects: their class and configuration.
    Value splitter = {{"__class__", "TextSplitter"}};
    if (const auto* recursive = dynamic_cast<const RecursiveCharacterTextSplitter*>(text_splitter_.get())) {
        splitter["__class__"] = "RecursiveCharacterTextSplitter";
        splitter["separators"] = recursive->separators();
    }
    splitter["chunk_size"] = text_splitter_->chunk_size() ? Value(*text_splitter_->chunk_size()) : Value();
    splitter["chunk_overlap"] = text_splitter_->chunk_overlap() ? Value(*text_splitter_->chunk_overlap()) : Value();
    settings["text_splitter"] = std::move(splitter);
    Value table = table_chunker_->settings();
    if (!table.is_object()) table = Value::object();
    table["__class__"] = table_chunker_->class_name();
    settings["table_chunker"] = std::move(table);
    return settings;
}

Value StructuredElementChunker::chunk(const Value& elements, const Kwargs& kwargs) {
    return Element::to_list_dict(chunk_elements(Element::from_list_dict(elements), kwargs));
}

StructuredElementChunker::Elements StructuredElementChunker::chunk_elements(Elements structured,
                                                                           const Kwargs& kwargs) {
    std::vector<std::string> excluded;
    const std::vector<std::string>* excluded_structures = nullptr;
    if (const Value* given = kwargs.find("excluded_structures"); given && !given->is_null()) {
        if (!given->is_array()) throw TypeError("excluded_structures must be a list of structure names");
        for (const auto& name : *given) {
            if (!name.is_string()) throw TypeError("excluded_structures must be a list of structure names");
            excluded.push_back(name.get<std::string>());
        }
        excluded_structures = &excluded;
    }
    // The id of a call without file_id is the digest of every text: taken before the records are
    // filtered, as the filter drops the others from the list it is given.
    std::string file_id;
    const std::string* given_file_id = nullptr;
    if (const Value* given = kwargs.find("file_id"); given && !given->is_null()) {
        if (!given->is_string()) throw TypeError("file_id must be a string");
        file_id = given->get<std::string>();
    } else {
        file_id = texts_digest(structured);
    }
    given_file_id = &file_id;
    Elements kept = filter_elements(std::move(structured), excluded_structures);
    if (kept.empty()) return {};

    const ElementMetadata& first = kept.front().metadata;
    ElementMetadata base_metadata(first.source(), first.source_type(), first.loaded_datetime());

    ChunkEnricher enricher = chunk_enricher::enrich_chunk;
    const bool default_enricher = !kwargs.contains("enrich_chunk");
    if (kwargs.contains("enrich_chunk")) {
        enricher = nullptr;
        if (const auto* given = kwargs.object<ChunkEnricher>("enrich_chunk"))
            enricher = *given;
        else if (const auto* function = kwargs.object<ChunkEnricherFunction>("enrich_chunk"); function && *function)
            enricher = *function;
    }
    validate_chunk_enricher(enricher);

    Chunks chunks = enable_smart_bypass_ ? smart_bypass(kept, base_metadata, enricher)
                                         : original_chunk(kept, base_metadata, enricher);
    // A table waiting to be cut is rendered again from its grid, and the default enricher reads
    // no table's text (only an audio or video source's transcripts): a large table's text need
    // not stay beside its pieces. The texts' digest and the bypass have read it already.
    if (default_enricher)
        for (const PendingTable& pending : chunks.tables) {
            if (std::less<const Element*>{}(pending.table, kept.data()) ||
                !std::less<const Element*>{}(pending.table, kept.data() + kept.size()))
                continue;
            Element& table = kept[static_cast<std::size_t>(pending.table - kept.data())];
            const std::string type = table.metadata.source_type();
            if (type != model::element_metadata::AUDIO && type != model::element_metadata::VIDEO)
                std::string().swap(table.text);  // an empty string assigned would keep the buffer
        }
    place_tables(chunks);
    add_hierarchical_element_metadata(chunks);

    add_chunks_relation_metadata(chunks.elements, {}, given_file_id);
    return std::move(chunks.elements);
}

void StructuredElementChunker::Chunks::push_back(Element chunk) {
    push_back(std::move(chunk), {}, {headings.size(), headings.size()});
}

void StructuredElementChunker::Chunks::push_back(Element chunk, std::vector<HeadingLine> lines, LabelRange label) {
    elements.push_back(std::move(chunk));
    heading_lines.push_back(std::move(lines));
    labels.push_back(label);
}

void StructuredElementChunker::Chunks::append(Chunks&& more) {
    std::size_t shift = headings.size();
    for (auto& label : more.labels) labels.push_back({label.before + shift, label.through + shift, label.split_text});
    for (auto& table : more.tables) {
        table.at += elements.size();
        tables.push_back(std::move(table));
    }
    chunker::append(elements, more.elements);
    chunker::append(heading_lines, more.heading_lines);
    chunker::append(headings, more.headings);
}

// --- filtering and rendering ---------------------------------------------------------------

namespace {

bool is_excluded(const std::string& structure, const std::vector<std::string>* excluded_structures) {
    namespace sec = structured_element_chunker;
    return excluded_structures
               ? std::find(excluded_structures->begin(), excluded_structures->end(), structure) !=
                     excluded_structures->end()
               : std::find(sec::DEFAULT_EXCLUDED_STRUCTURES.begin(), sec::DEFAULT_EXCLUDED_STRUCTURES.end(),
                           structure) != sec::DEFAULT_EXCLUDED_STRUCTURES.end();
}

}  // namespace

StructuredElementChunker::Elements StructuredElementChunker::filter_elements(
    Elements structured_elements, const std::vector<std::string>* excluded_structures) const {
    std::erase_if(structured_elements,
                  [&](const Element& element) { return is_excluded(element.structure, excluded_structures); });
    return structured_elements;
}

// The digest of the texts joined by line breaks, fed text by text: a large table's text is not
// copied to be hashed.
std::string StructuredElementChunker::texts_digest(const Elements& elements) {
    digest::Sha256 hash;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) hash.update("\n");
        hash.update(elements[i].text);
    }
    return hash.hex();
}

std::string StructuredElementChunker::combine_elements_text_with_marking(ElementSpan elements) const {
    // Sized once: growing a string of one huge paragraph by doubling would hold it three times.
    std::size_t size = 0;
    for (const auto& element : elements) size += element.text.size() + 8;
    std::string combined;
    combined.reserve(size);
    for (const auto& element : elements) {
        if (element.structure == el::TITLE) {
            combined += "# ";
            combined += element.text;
            combined += '\n';
            continue;
        }
        auto heading = std::find(el::HEADING.begin(), el::HEADING.end(), element.structure);
        if (heading != el::HEADING.end()) {
            combined.append(static_cast<std::size_t>(heading - el::HEADING.begin()) + 1, '#');
            combined += ' ';
            combined += element.text;
            combined += '\n';
            continue;
        }
        combined += element.text;
        combined += "\n\n";
    }
    return combined;
}

void StructuredElementChunker::validate_chunk_enricher(const ChunkEnricher& actual_enrich_chunk) const {
    // The callable's type fixes its two parameters and its result; only its absence is left.
    if (!actual_enrich_chunk) throw ValueError("enrich_chunk must be a callable function.");
}

// --- the ordinary path ------------------------------------------------------------------------

std::pair<std::size_t, std::size_t> StructuredElementChunker::find_chunk_indices(
    const TextPiece& piece, std::string_view combined, const std::vector<std::size_t>& part_ends) const {
    if (part_ends.empty() || piece.offset == TextPiece::npos || piece.offset > combined.size() ||
        combined.compare(piece.offset, piece.text.size(), piece.text) != 0)
        throw ValueError("Chunk " + py::repr(std::string_view(piece.text)) + " not found in the provided elements.");
    std::size_t last_index = part_ends.size() - 1;
    // The element holding the piece's first byte, and the one holding its last.
    auto first = static_cast<std::size_t>(
        std::upper_bound(part_ends.begin(), part_ends.end(), piece.offset) - part_ends.begin());
    auto last = static_cast<std::size_t>(
        std::lower_bound(part_ends.begin(), part_ends.end(), piece.offset + piece.text.size()) -
        part_ends.begin());
    first = std::min(first, last_index);
    last = std::min(std::max(last, first), last_index);
    return {first, last};
}

StructuredElementChunker::Rendering StructuredElementChunker::render(ElementSpan elements) const {
    Rendering rendering;
    std::size_t total = 0;
    for (const auto& element : elements) total += element.text.size() + 8;
    rendering.text.reserve(total);
    rendering.part_ends.reserve(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i) {
        std::size_t start = rendering.text.size();
        rendering.text += combine_elements_text_with_marking(elements.subspan(i, 1));
        rendering.part_ends.push_back(rendering.text.size());
        if (!is_heading_structure(elements[i].structure) && !is_heading_line(elements[i])) continue;
        std::string_view part = std::string_view(rendering.text).substr(start);
        rendering.headings.push_back({start, std::string(part.substr(0, part.find('\n')))});
    }
    return rendering;
}

namespace {

// The heading lines of `rendering` that start inside the piece [offset, offset + size), with
// offsets relative to the piece and lines cut at its end.
std::vector<structured_element_chunker::HeadingLine> heading_lines_in(
    const std::vector<structured_element_chunker::HeadingLine>& headings, std::size_t offset, std::size_t size) {
    std::vector<structured_element_chunker::HeadingLine> lines;
    auto it = std::lower_bound(headings.begin(), headings.end(), offset,
                               [](const auto& heading, std::size_t at) { return heading.offset < at; });
    for (; it != headings.end() && it->offset < offset + size; ++it) {
        std::size_t relative = it->offset - offset;
        lines.push_back({relative, it->line.substr(0, std::min(it->line.size(), size - relative))});
    }
    return lines;
}

// How many of `lines` (a piece's heading lines, offsets relative to it) lead the piece: each
// has only white space between it and the start or the heading line before it.
std::size_t leading_heading_lines(std::string_view piece,
                                  const std::vector<structured_element_chunker::HeadingLine>& lines) {
    std::size_t count = 0;
    std::size_t from = 0;
    for (const auto& line : lines) {
        std::string_view gap = piece.substr(from, line.offset - from);
        if (!gap.empty() && !text::is_space(gap)) break;
        ++count;
        from = line.offset + line.line.size();
    }
    return count;
}

// Whether `piece` holds nothing but its heading lines (and white space).
bool only_heading_lines(std::string_view piece, const std::vector<structured_element_chunker::HeadingLine>& lines) {
    if (lines.empty() || leading_heading_lines(piece, lines) != lines.size()) return false;
    return text::is_space(piece.substr(lines.back().offset + lines.back().line.size())) ||
           lines.back().offset + lines.back().line.size() == piece.size();
}

// The structure of a piece that holds nothing but heading lines: that of its last heading (the
// one its chunk is labelled with), so a caller can tell such chunks apart; others are text.
std::string piece_structure(std::string_view piece, const std::vector<structured_element_chunker::HeadingLine>& lines) {
    if (!only_heading_lines(piece, lines)) return std::string(el::UNCATEGORIZED_TEXT);
    auto heading = parse_heading_line(lines.back().line);
    return heading ? heading->first : std::string(el::UNCATEGORIZED_TEXT);
}

// The full heading lines of a rendering, in order.
std::vector<std::string> heading_texts(const std::vector<structured_element_chunker::HeadingLine>& headings) {
    std::vector<std::string> lines;
    lines.reserve(headings.size());
    for (auto& heading : headings) lines.push_back(heading.line);
    return lines;
}

}  // namespace

StructuredElementChunker::Chunks StructuredElementChunker::chunk_texts(
    ElementSpan text_elements, const ElementMetadata& base_metadata, const ChunkEnricher& chunk_enricher) const {
    Chunks chunks;
    if (text_elements.empty()) return chunks;
    Rendering rendering = render(text_elements);
    chunks.headings = heading_texts(rendering.headings);
    std::vector<TextPiece> pieces = text_splitter_->split_text_with_offsets(rendering.text);
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        TextPiece& piece = pieces[p];
        auto [start, end] = find_chunk_indices(piece, rendering.text, rendering.part_ends);
        auto lines = heading_lines_in(rendering.headings, piece.offset, piece.text.size());
        // The overlap lets a piece start before the end of the one before it, so its label is
        // counted from the heading lines of the run, not carried from the previous chunk.
        auto before = static_cast<std::size_t>(
            std::lower_bound(rendering.headings.begin(), rendering.headings.end(), piece.offset,
                             [](const auto& heading, std::size_t at) { return heading.offset < at; }) -
            rendering.headings.begin());
        LabelRange label{before, before + leading_heading_lines(piece.text, lines), true};
        std::string structure = piece_structure(piece.text, lines);
        Element chunk(std::move(piece.text), base_metadata, std::move(structure));
        // The sources are a view of the run: one paragraph split into many chunks is not copied
        // into each of them.
        chunks.push_back(chunk_enricher(std::move(chunk), text_elements.subspan(start, end - start + 1)),
                         std::move(lines), label);
    }
    return chunks;
}

StructuredElementChunker::Elements StructuredElementChunker::table_pieces(const Element& table_element,
                                                                           const ChunkEnricher& chunk_enricher,
                                                                           TableChunker* table_chunker) const {
    Elements pieces;
    if (table_chunker == nullptr) table_chunker = dynamic_cast<TableChunker*>(table_chunker_.get());
    if (table_chunker != nullptr) {
        pieces = table_chunker->chunk_table(table_element);  // one copy of the table, no dictionaries
    } else {
        Value input = Value::array();
        input.push_back(table_element.to_dict());
        pieces = Element::from_list_dict(table_chunker_->chunk(input));
    }
    if (pieces.empty()) return pieces;
    Value table_id = pieces.front().metadata.get("file_id");
    // Every later piece says where it comes from (sheet, page, captions, ...) as the first does;
    // only the grid, which the first piece carries, is left out.
    ElementMetadata later_metadata = table_element.metadata;
    later_metadata.erase("raw_table");
    const ElementSpan sources(&table_element, 1);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        Element& piece = pieces[i];
        if (i == 0) {
            piece.metadata = table_element.metadata;
        } else {
            piece.structure = std::string(el::UNCATEGORIZED_TEXT);
            piece.metadata = later_metadata;
        }
        piece.metadata.set("table_id", table_id);
        piece = chunk_enricher(std::move(piece), sources);
    }
    return pieces;
}

StructuredElementChunker::Chunks StructuredElementChunker::chunk_table(
    const Element& table_element, const ElementMetadata& base_metadata, const ChunkEnricher& chunk_enricher) const {
    Chunks chunks;
    // The library's table chunker is told the room the headings leave once they are known.
    if (is_parent_structure_info_included_ && table_chunker_ && typeid(*table_chunker_) == typeid(TableChunker)) {
        chunks.push_back(Element(std::string(), base_metadata, std::string(el::TABLE)));
        chunks.tables.push_back({0, &table_element, chunk_enricher});
        return chunks;
    }
    for (auto& piece : table_pieces(table_element, chunk_enricher)) chunks.push_back(std::move(piece));
    return chunks;
}

StructuredElementChunker::Chunks StructuredElementChunker::original_chunk(
    ElementSpan elements, const ElementMetadata& base_metadata, const ChunkEnricher& chunk_enricher) const {
    Chunks chunks;
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const Element& element = elements[i];
        if (!is_non_text(element.structure)) continue;
        chunks.append(chunk_texts(elements.subspan(run_start, i - run_start), base_metadata, chunk_enricher));
        run_start = i + 1;
        if (element.structure == el::TABLE)
            chunks.append(chunk_table(element, base_metadata, chunk_enricher));
        else
            chunks.push_back(element);
    }
    chunks.append(chunk_texts(elements.subspan(run_start), base_metadata, chunk_enricher));
    return chunks;
}

// --- the smart bypass -------------------------------------------------------------------------

StructuredElementChunker::Chunks StructuredElementChunker::smart_bypass(
    ElementSpan elements, const ElementMetadata& base_metadata, const ChunkEnricher& chunk_enricher) const {
    std::int64_t total_chars = 0;
    bool has_boundary = false;
    for (const auto& element : elements) {
        total_chars += static_cast<std::int64_t>(text::length(element.text));
        has_boundary = has_boundary || is_boundary(element.structure);
    }
    if (total_chars < small_document_threshold_chars_)
        return single_chunk_emit_non_text(elements, base_metadata, chunk_enricher);
    if (total_chars < medium_document_threshold_chars_ && has_boundary)
        return heading_chunk_emit_non_text(elements, base_metadata, chunk_enricher);
    return original_chunk(elements, base_metadata, chunk_enricher);
}

StructuredElementChunker::Chunks StructuredElementChunker::single_text_chunk(
    ElementSpan elements, const ElementMetadata& base_metadata, const ChunkEnricher& chunk_enricher) const {
    Rendering rendering = render(elements);
    Chunks chunks;
    chunks.headings = heading_texts(rendering.headings);
    LabelRange label{0, leading_heading_lines(rendering.text, rendering.headings)};
    Element chunk(std::move(rendering.text), base_metadata, std::string(el::UNCATEGORIZED_TEXT));
    chunks.push_back(chunk_enricher(std::move(chunk), elements), std::move(rendering.headings), label);
    return chunks;
}

StructuredElementChunker::Chunks StructuredElementChunker::single_chunk_emit_non_text(
    ElementSpan elements, const ElementMetadata& base_metadata, const ChunkEnricher& chunk_enricher) const {
    Chunks chunks = single_text_chunk(elements, base_metadata, chunk_enricher);
    for (const auto& element : elements)
        if (is_non_text(element.structure)) chunks.push_back(element);
    return chunks;
}

// The sections are views of `elements`: a table in one stays the caller's element.
std::vector<StructuredElementChunker::ElementSpan> StructuredElementChunker::split_by_heading(
    ElementSpan elements) const {
    std::vector<ElementSpan> sections;
    std::size_t start = 0;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (is_boundary(elements[i].structure) && i > start && !is_boundary(elements[i - 1].structure)) {
            sections.push_back(elements.subspan(start, i - start));
            start = i;
        }
    }
    sections.push_back(elements.subspan(start));
    return sections;
}

StructuredElementChunker::Chunks StructuredElementChunker::heading_chunk_emit_non_text(
    ElementSpan elements, const ElementMetadata& base_metadata, const ChunkEnricher& chunk_enricher) const {
    Chunks chunks;
    for (const auto& section : split_by_heading(elements)) {
        auto section_chars = static_cast<std::int64_t>(text::length(combine_elements_text_with_marking(section)));
        if (section_chars <= small_document_threshold_chars_)
            chunks.append(single_chunk_emit_non_text(section, base_metadata, chunk_enricher));
        else
            chunks.append(original_chunk(section, base_metadata, chunk_enricher));
    }
    return chunks;
}

// --- heading hierarchy ------------------------------------------------------------------------

StructuredElementChunker::Hierarchy StructuredElementChunker::generate_parent_structure_metadata(
    const Hierarchy& chunk_metadata, const std::string& structure) const {
    Hierarchy kept;
    for (const auto& entry : chunk_metadata) {
        kept.push_back(entry);
        if (entry.first == structure) break;
    }
    return kept;
}

std::string StructuredElementChunker::add_parent_structure_info_to_chunk_text(
    const std::string& chunk, const Hierarchy& chunk_metadata,
    const std::vector<std::string>& metadata_excluded) const {
    if (!is_parent_structure_info_included_) return chunk;
    std::string info;
    for (const auto& [key, heading] : chunk_metadata) {
        if (std::find(metadata_excluded.begin(), metadata_excluded.end(), key) != metadata_excluded.end())
            continue;
        info += heading;
        info += '\n';
    }
    if (info.empty()) return chunk;
    return info + "\n" + chunk;
}

void StructuredElementChunker::add_element_metadata(Element& element, const Hierarchy& additional_metadata) const {
    for (const auto& [key, value] : additional_metadata) element.metadata.set(key, value);
}

namespace {

// Whether `line` stands in `text` at `offset` as a whole line.
bool whole_line_at(std::string_view text, std::size_t offset, std::string_view line) {
    if (offset > text.size() || text.compare(offset, line.size(), line) != 0) return false;
    std::size_t end = offset + line.size();
    return (offset == 0 || text[offset - 1] == '\n') && (end == text.size() || text[end] == '\n');
}

// The line numbers of `text` (split at "\n") at which the heading lines stand. An enricher may
// have changed the text; a line no longer at its offset is looked for as a whole line after the
// previous one.
std::vector<std::size_t> heading_line_numbers(std::string_view text,
                                              const std::vector<structured_element_chunker::HeadingLine>& headings) {
    std::vector<std::size_t> offsets;
    std::size_t from = 0;
    for (const auto& heading : headings) {
        std::size_t at = heading.offset;
        if (at < from || !whole_line_at(text, at, heading.line)) {
            at = text.find(heading.line, from);
            while (at != std::string_view::npos && !whole_line_at(text, at, heading.line))
                at = text.find(heading.line, at + 1);
            if (at == std::string_view::npos) continue;
        }
        offsets.push_back(at);
        from = at + heading.line.size() + 1;
    }
    std::vector<std::size_t> numbers;
    std::size_t line = 0;
    std::size_t line_start = 0;
    for (std::size_t at : offsets) {
        for (; line_start < at; ++line) {
            std::size_t end = text.find('\n', line_start);
            line_start = end == std::string_view::npos ? text.size() + 1 : end + 1;
        }
        if (line_start == at) numbers.push_back(line);
    }
    return numbers;
}


using HeadingEntry = std::optional<std::pair<std::string, std::string>>;

// The depth of a hierarchy key: the title 0, "heading N" N.
std::size_t heading_depth(std::string_view key) {
    for (std::size_t n = 1; n < el::HEADING.size(); ++n)
        if (key == el::HEADING[n]) return n;
    return 0;
}

// The hierarchy with one more heading, which ends every heading at its depth or deeper: a
// heading stands under the shallower headings before it, whatever order they came in (a page's
// navigation "Navigation" as heading 3 before its heading 1 must not take the page's heading 1
// and 2 away from the heading 3 sections under them).
std::vector<std::pair<std::string, std::string>> with_heading_entry(
    std::vector<std::pair<std::string, std::string>> hierarchy, const std::pair<std::string, std::string>& heading) {
    const std::size_t depth = heading_depth(heading.first);
    std::erase_if(hierarchy, [&](const auto& item) { return heading_depth(item.first) >= depth; });
    hierarchy.push_back(heading);
    return hierarchy;
}

// A piece that starts with a sentence mark and a space (the splitter cut after the sentence):
// the mark goes to the end of the piece before.
void move_leading_mark(std::string& before, std::string& piece) {
    if (piece.starts_with(". ") || piece.starts_with("! ") || piece.starts_with("? ")) {
        before += piece[0];
        piece.erase(0, 2);
    }
}

}  // namespace

void StructuredElementChunker::add_hierarchical_element_metadata(Chunks& chunks) const {
    Elements& chunked_elements = chunks.elements;
    std::vector<HeadingEntry> headings;
    headings.reserve(chunks.headings.size());
    for (const auto& line : chunks.headings) headings.push_back(parse_heading_line(line));
    // Each chunk's label and the levels its own leading heading lines give (not written again).
    std::vector<std::pair<Hierarchy, std::vector<std::string>>> labels(chunked_elements.size());
    // The hierarchy in force before the chunk's start, moved forward from chunk to chunk.
    Hierarchy in_force;
    std::size_t applied = 0;
    for (std::size_t i = 0; i < chunked_elements.size(); ++i) {
        Element& chunk = chunked_elements[i];
        const LabelRange& label = chunks.labels[i];
        if (label.before < applied) {
            in_force.clear();
            applied = 0;
        }
        for (; applied < label.before; ++applied) {
            if (!headings[applied]) continue;
            in_force = generate_parent_structure_metadata(with_heading_entry(std::move(in_force), *headings[applied]),
                                                          headings[applied]->first);
        }
        // The chunk's label: what is in force after the heading lines its text starts with. Those
        // lines are in its text already, so their levels are not written in front of it again.
        auto& [labelled, metadata_excluded] = labels[i];
        labelled = in_force;
        for (std::size_t k = label.before; k < label.through; ++k) {
            if (!headings[k]) continue;
            metadata_excluded.push_back(headings[k]->first);
            labelled = generate_parent_structure_metadata(with_heading_entry(std::move(labelled), *headings[k]),
                                                          headings[k]->first);
        }
        const auto& own_lines = chunks.heading_lines[i];
        if (!own_lines.empty()) {
            std::vector<std::size_t> numbers = heading_line_numbers(chunk.text, own_lines);
            std::vector<std::string> lines = text::split(chunk.text, "\n");
            bool changed = false;
            for (std::size_t number : numbers) {
                auto heading = parse_heading_line(lines[number]);
                if (!heading) continue;
                lines[number] = std::move(heading->second);
                changed = true;
            }
            if (changed) chunk.text = text::join(lines, "\n");
        }
        if (i > 0) move_leading_mark(chunked_elements[i - 1].text, chunk.text);
    }

    Elements labelled_chunks;
    labelled_chunks.reserve(chunked_elements.size());
    for (std::size_t i = 0; i < chunked_elements.size(); ++i) {
        const auto& [labelled, metadata_excluded] = labels[i];
        std::vector<std::string> parts;
        if (chunks.labels[i].split_text) parts = split_under_headings(chunked_elements[i].text, labelled, metadata_excluded);
        if (parts.size() < 2) {
            Element& chunk = chunked_elements[i];
            chunk.text = add_parent_structure_info_to_chunk_text(chunk.text, labelled, metadata_excluded);
            add_element_metadata(chunk, labelled);
            labelled_chunks.push_back(std::move(chunk));
            continue;
        }
        for (auto& part : parts) {
            Element piece = chunked_elements[i];
            piece.text = add_parent_structure_info_to_chunk_text(part, labelled, metadata_excluded);
            add_element_metadata(piece, labelled);
            labelled_chunks.push_back(std::move(piece));
        }
    }
    chunked_elements = std::move(labelled_chunks);
}

void StructuredElementChunker::place_tables(Chunks& chunks) const {
    if (chunks.tables.empty()) return;
    auto* library_chunker = dynamic_cast<TableChunker*>(table_chunker_.get());
    std::vector<HeadingEntry> headings;
    headings.reserve(chunks.headings.size());
    for (const auto& line : chunks.headings) headings.push_back(parse_heading_line(line));
    Chunks placed;
    placed.headings = std::move(chunks.headings);
    Hierarchy in_force;
    std::size_t applied = 0;
    std::size_t next = 0;
    for (std::size_t i = 0; i < chunks.elements.size(); ++i) {
        const LabelRange label = chunks.labels[i];
        if (next == chunks.tables.size() || chunks.tables[next].at != i) {
            placed.push_back(std::move(chunks.elements[i]), std::move(chunks.heading_lines[i]), label);
            continue;
        }
        PendingTable& table = chunks.tables[next++];
        // The headings the hierarchy step writes in front of the pieces: those in force before it.
        if (label.before < applied) {
            in_force.clear();
            applied = 0;
        }
        for (; applied < label.before; ++applied) {
            if (!headings[applied]) continue;
            in_force = generate_parent_structure_metadata(with_heading_entry(std::move(in_force), *headings[applied]),
                                                          headings[applied]->first);
        }
        const auto written = static_cast<std::int64_t>(text::length(add_parent_structure_info_to_chunk_text("", in_force, {})));
        Elements pieces;
        if (written == 0) {
            pieces = table_pieces(*table.table, table.enricher, library_chunker);
        } else {
            const std::int64_t size = library_chunker->chunk_size();
            const std::int64_t room = std::max(size - written, std::max<std::int64_t>(size / 4, 1));
            TableChunker under_headings(room, std::min(library_chunker->chunk_overlap(), room),
                                        library_chunker->table_format());
            pieces = table_pieces(*table.table, table.enricher, &under_headings);
        }
        for (auto& piece : pieces) placed.push_back(std::move(piece), {}, label);
    }
    chunks = std::move(placed);
}

std::vector<std::string> StructuredElementChunker::split_under_headings(
    const std::string& text, const Hierarchy& chunk_metadata, const std::vector<std::string>& metadata_excluded) const {
    const auto* splitter = dynamic_cast<const RecursiveCharacterTextSplitter*>(text_splitter_.get());
    if (splitter == nullptr) return {};
    const std::int64_t size = splitter->chunk_size().value_or(0);
    const auto headings = static_cast<std::int64_t>(
        text::length(add_parent_structure_info_to_chunk_text(std::string(), chunk_metadata, metadata_excluded)));
    if (headings == 0 || headings + static_cast<std::int64_t>(text::length(text)) <= size) return {};
    // One code point is left for a sentence mark moved back from the next part.
    const std::int64_t part_size = std::max<std::int64_t>(size - headings - 1, std::max<std::int64_t>(size / 4, 1));
    const std::int64_t overlap = splitter->chunk_overlap().value_or(0) * part_size / size;
    auto split = [&](std::int64_t chunk_size) {
        return RecursiveCharacterTextSplitter(splitter->separators(), chunk_size, std::min(overlap, chunk_size))
            .split_text(text);
    };
    std::vector<std::string> parts = split(part_size);
    // Cut at the largest size the headings allow, a piece just over it leaves a small last part
    // that is mostly the overlap; parts of even length, as many, are taken when a smaller size
    // gives them.
    if (parts.size() >= 2) {
        const auto count = static_cast<std::int64_t>(parts.size());
        const std::int64_t even = (static_cast<std::int64_t>(text::length(text)) + (count - 1) * overlap) / count + 1;
        for (std::int64_t trial = even; trial < part_size; trial += std::max<std::int64_t>(even / 10, 1)) {
            std::vector<std::string> balanced = split(trial);
            if (balanced.size() != parts.size()) continue;
            parts = std::move(balanced);
            break;
        }
    }
    for (std::size_t k = 1; k < parts.size(); ++k) move_leading_mark(parts[k - 1], parts[k]);
    std::erase_if(parts, [](const std::string& part) { return part.empty(); });
    return parts;
}

// --- relation metadata ------------------------------------------------------------------------

void StructuredElementChunker::add_chunks_relation_metadata(Elements& chunked_elements, const Elements& elements,
                                                            const std::string* file_id) const {
    std::string id = file_id ? *file_id : texts_digest(elements);
    Value table_settings = table_chunker_->settings();
    std::string base_chunk_id = id + "-StructuredElementChunker-" + optional_number(text_splitter_->chunk_size()) +
                                "-" + optional_number(text_splitter_->chunk_overlap()) + "-" +
                                setting_text(table_settings, "chunk_size", "0") + "-" +
                                setting_text(table_settings, "chunk_overlap", "0") + "-" +
                                setting_text(table_settings, "table_format", "") + "-" +
                                (is_parent_structure_info_included_ ? "True" : "False");
    link_chunks(chunked_elements, id, base_chunk_id);
}

}  // namespace zanth_tessel::chunker
