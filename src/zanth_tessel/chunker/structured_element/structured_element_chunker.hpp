#pragma once
// StructuredElementChunker: turns a document's parsed elements into heading-aware, overlapping
// chunks. One chunk() call filters the elements, renders each run of text elements as
// heading-marked text, splits it, maps every piece back to the elements it came from, has tables
// cut by the table chunker, optionally keeps small documents and short sections whole, writes the
// heading hierarchy and finally the file id, chunk ids and neighbour links.
//
// Every step is a protected virtual function that the others call through the instance, so a
// derived class that replaces one step changes every path that reaches it.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/kwargs.hpp"
#include "support/value.hpp"
#include "zanth_tessel/chunker/base_chunker.hpp"
#include "zanth_tessel/chunker/recursive_character_text_splitter.hpp"
#include "zanth_tessel/chunker/structured_element/chunk_enricher.hpp"
#include "zanth_tessel/chunker/text_splitter.hpp"
#include "zanth_tessel/model/element.hpp"
#include "zanth_tessel/model/element_metadata.hpp"

namespace zanth_tessel::chunker {

namespace structured_element_chunker {

// Structures chunked on their own rather than as text.
inline constexpr std::array<std::string_view, 5> NON_TEXT_STRUCTURE = {"table", "audio", "image",
                                                                       "video", "page"};
// Section boundaries of the smart bypass: the title and every heading structure.
inline constexpr std::array<std::string_view, 8> BOUNDARY_STRUCTURES = {
    "title", "heading", "heading 1", "heading 2", "heading 3", "heading 4", "heading 5", "heading 6"};
// Structures dropped when the caller names none.
inline constexpr std::array<std::string_view, 7> DEFAULT_EXCLUDED_STRUCTURES = {
    "header", "footer", "footnote", "image", "video", "audio", "page"};

// Where the line of a title or heading element, or of an element that is one heading line (a
// line of a Markdown file), stands in a chunk's text: its byte offset and the line as it was
// rendered there. The hierarchy step reads headings at these places only, so a heading-like line
// inside a paragraph stays as it is.
struct HeadingLine {
    std::size_t offset = 0;
    std::string line;
};

bool is_non_text(std::string_view structure);
bool is_boundary(std::string_view structure);

// A new splitter with the chunker's defaults: separators "\n#", "\n\n", "\n", ". ", "! ", "? ",
// ", ", " ", "" and chunk size 1800 with overlap 360.
std::unique_ptr<RecursiveCharacterTextSplitter> default_text_splitter();

}  // namespace structured_element_chunker

class TableChunker;

class StructuredElementChunker : public BaseChunker {
public:
    struct Options {
        // Null: the shared default_text_splitter().
        std::shared_ptr<const TextSplitter> text_splitter{};
        // Null: the shared default_table_chunker().
        std::shared_ptr<BaseChunker> table_chunker{};
        bool is_parent_structure_info_included = true;
        bool enable_smart_bypass = false;
        std::int64_t small_document_threshold_chars = 5000;
        std::int64_t medium_document_threshold_chars = 25000;
    };

    StructuredElementChunker();
    explicit StructuredElementChunker(Options options);

    // The splitter and table chunker shared by every chunker built without its own; made once.
    static const std::shared_ptr<const TextSplitter>& default_text_splitter();
    static const std::shared_ptr<BaseChunker>& default_table_chunker();

    // Keyword options: "excluded_structures" (list of structure names, or null for the default
    // list), "enrich_chunk" (object: a ChunkEnricher or ChunkEnricherFunction; the default
    // enricher when absent) and "file_id" (string, or null to derive it from the input texts).
    Value chunk(const Value& elements, const Kwargs& kwargs = {}) override;
    std::vector<model::Element> chunk_elements(std::vector<model::Element> elements,
                                               const Kwargs& kwargs = {}) override;

    const std::shared_ptr<const TextSplitter>& text_splitter() const { return text_splitter_; }
    const std::shared_ptr<BaseChunker>& table_chunker() const { return table_chunker_; }
    bool is_parent_structure_info_included() const { return is_parent_structure_info_included_; }
    bool enable_smart_bypass() const { return enable_smart_bypass_; }
    std::int64_t small_document_threshold_chars() const { return small_document_threshold_chars_; }
    std::int64_t medium_document_threshold_chars() const { return medium_document_threshold_chars_; }

    Value settings() const override;

protected:
    using Elements = std::vector<model::Element>;
    using ElementSpan = std::span<const model::Element>;
    using Hierarchy = std::vector<std::pair<std::string, std::string>>;

    using HeadingLine = structured_element_chunker::HeadingLine;
    // Which of the call's heading lines label a chunk: the first `before` stand before its start,
    // and those up to `through` lead its text (only blank lines between them).
    // `split_text` marks a piece of the splitter, which is cut again when the headings written in
    // front of it would take it past the chunk size.
    struct LabelRange {
        std::size_t before = 0;
        std::size_t through = 0;
        bool split_text = false;
    };
    // The chunks of a call in output order, each with its heading lines (none for table pieces
    // and the non-text elements themselves), and every heading line of the call in document
    // order, each once, however many overlapping chunks hold it.
    // A table whose pieces are cut once the headings written in front of them are known (so
    // that they count against the table chunker's size): its placeholder stands at `at`.
    // The table is the caller's element (a large table's text is not copied): it outlives the
    // chunks of the call.
    struct PendingTable {
        std::size_t at = 0;
        const model::Element* table = nullptr;
        ChunkEnricher enricher;
    };
    struct Chunks {
        Elements elements;
        std::vector<std::vector<HeadingLine>> heading_lines;
        std::vector<LabelRange> labels;
        std::vector<std::string> headings;
        std::vector<PendingTable> tables;

        // A chunk labelled by every heading line so far (a table piece, a non-text element).
        void push_back(model::Element chunk);
        // A chunk with its own heading lines and its label range within `headings`.
        void push_back(model::Element chunk, std::vector<HeadingLine> lines, LabelRange label);
        void append(Chunks&& more);
    };
    // The heading-marked text of a run of elements, where each element's part ends, and the
    // heading lines in it.
    struct Rendering {
        std::string text;
        std::vector<std::size_t> part_ends;
        std::vector<HeadingLine> headings;
    };

    // The smart bypass: one chunk for a small document, one per short section for a medium
    // document with headings, the ordinary path otherwise.
    virtual Chunks smart_bypass(ElementSpan elements, const model::ElementMetadata& base_metadata,
                                const ChunkEnricher& chunk_enricher) const;
    // One text chunk of all the elements, then the non-text elements themselves.
    virtual Chunks single_chunk_emit_non_text(ElementSpan elements, const model::ElementMetadata& base_metadata,
                                              const ChunkEnricher& chunk_enricher) const;
    // Every section as one chunk (plus its non-text elements) when short, by the ordinary path
    // when long.
    virtual Chunks heading_chunk_emit_non_text(ElementSpan elements, const model::ElementMetadata& base_metadata,
                                               const ChunkEnricher& chunk_enricher) const;
    // Sections cut at title and heading elements; consecutive boundaries stay together.
    virtual std::vector<ElementSpan> split_by_heading(ElementSpan elements) const;
    // The unsplit heading-marked text of the elements as one enriched chunk.
    virtual Chunks single_text_chunk(ElementSpan elements, const model::ElementMetadata& base_metadata,
                                     const ChunkEnricher& chunk_enricher) const;
    // The ordinary path: runs of text elements are split, tables go to the table chunker, other
    // non-text elements pass unchanged, all in document order.
    virtual Chunks original_chunk(ElementSpan elements, const model::ElementMetadata& base_metadata,
                                  const ChunkEnricher& chunk_enricher) const;
    // The elements whose structure is not excluded; no list means the default list. Takes the
    // list and keeps the survivors in it, so no element is copied.
    virtual Elements filter_elements(Elements structured_elements,
                                     const std::vector<std::string>* excluded_structures) const;
    // The SHA-256 of the texts joined by line breaks: the id of a call without a file id.
    static std::string texts_digest(const Elements& elements);
    // ValueError "enrich_chunk must be a callable function." when no callable was given.
    virtual void validate_chunk_enricher(const ChunkEnricher& actual_enrich_chunk) const;
    // Title as "# text\n", heading level p as p + 1 marks, anything else as "text\n\n".
    virtual std::string combine_elements_text_with_marking(ElementSpan elements) const;
    // The elements rendered one by one with combine_elements_text_with_marking.
    Rendering render(ElementSpan elements) const;
    // The source span (first, last element, inclusive) of a piece that the splitter found at
    // `piece.offset` of `combined`, the rendering whose element parts end at `part_ends`.
    // ValueError "Chunk ... not found in the provided elements." when the piece is not there.
    virtual std::pair<std::size_t, std::size_t> find_chunk_indices(
        const TextPiece& piece, std::string_view combined,
        const std::vector<std::size_t>& part_ends) const;
    // Renders and splits one run of text elements into enriched text chunks.
    virtual Chunks chunk_texts(ElementSpan text_elements, const model::ElementMetadata& base_metadata,
                               const ChunkEnricher& chunk_enricher) const;
    // The table chunker's pieces of one table: the first with the table's metadata, the others as
    // text ("uncategorized") with the table's metadata but its grid ("raw_table"), so that every
    // piece keeps its sheet, page and captions; all with the table's "table_id". With the
    // library's TableChunker and the parent headings written in front, the table is a placeholder
    // until place_tables cuts it: `table_element` is held, not copied, and must outlive the chunks.
    virtual Chunks chunk_table(const model::Element& table_element, const model::ElementMetadata& base_metadata,
                               const ChunkEnricher& chunk_enricher) const;
    // The enriched pieces of `table_element`, its text cut by `table_chunker` (the chunker's own
    // when null).
    Elements table_pieces(const model::Element& table_element, const ChunkEnricher& chunk_enricher,
                          TableChunker* table_chunker = nullptr) const;
    // Replaces each pending table by its pieces, cut to leave room for the headings that will be
    // written in front of them (at least a quarter of the table chunker's size stays for rows).
    void place_tables(Chunks& chunks) const;
    // The carried hierarchy up to and including `structure` (all of it when absent).
    virtual Hierarchy generate_parent_structure_metadata(const Hierarchy& chunk_metadata,
                                                         const std::string& structure) const;
    // The inherited headings (those not in `metadata_excluded`) in front of the chunk text.
    virtual std::string add_parent_structure_info_to_chunk_text(
        const std::string& chunk, const Hierarchy& chunk_metadata,
        const std::vector<std::string>& metadata_excluded) const;
    virtual void add_element_metadata(model::Element& element, const Hierarchy& additional_metadata) const;
    // Strips the marks of the chunks' heading lines and labels every chunk with the title and
    // headings in force where its text starts (after the heading lines that lead it), in its
    // metadata and, when enabled, in front of its text. The headings count against the chunk
    // size: a splitter's piece that they would take past it is cut again (same separators, the
    // size less the headings, at least a quarter of it), each part under the same headings.
    virtual void add_hierarchical_element_metadata(Chunks& chunked_elements) const;
    // The parts of a piece's `text` that leave room for its headings within the chunk size; none
    // when it fits already or the splitter is not a RecursiveCharacterTextSplitter.
    std::vector<std::string> split_under_headings(const std::string& text, const Hierarchy& chunk_metadata,
                                                  const std::vector<std::string>& metadata_excluded) const;
    // file_id, chunk_id, previous_chunk, next_chunk, parent_chunk, children_chunk on every chunk.
    // Without a file id, the digest of the input texts (as given, before filtering) is used.
    virtual void add_chunks_relation_metadata(Elements& chunked_elements, const Elements& elements,
                                              const std::string* file_id) const;

private:
    std::shared_ptr<const TextSplitter> text_splitter_;
    std::shared_ptr<BaseChunker> table_chunker_;
    bool is_parent_structure_info_included_;
    bool enable_smart_bypass_;
    std::int64_t small_document_threshold_chars_;
    std::int64_t medium_document_threshold_chars_;
};

}  // namespace zanth_tessel::chunker
