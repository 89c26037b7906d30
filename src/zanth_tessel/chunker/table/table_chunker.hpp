#pragma once
// TableChunker: chunks one table element. The table (metadata "raw_table", framed by its
// "upper_table_caption" and "lower_table_caption") is rendered as Markdown, CSV, HTML or YAML;
// a rendering longer than chunk_size is cut between rows into pieces that repeat the caption and
// the header. Every chunk gets the table's identity: a file id that is the SHA-256 of the table's
// content, chunk ids from that id, the settings and the position, and its neighbours' ids.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/frame/frame.hpp"
#include "support/kwargs.hpp"
#include "support/value.hpp"
#include "zanth_tessel/chunker/base_chunker.hpp"
#include "zanth_tessel/chunker/recursive_character_text_splitter.hpp"
#include "zanth_tessel/model/element.hpp"
#include "zanth_tessel/model/element_metadata.hpp"

namespace zanth_tessel::chunker {

namespace table_chunker {
inline constexpr std::string_view MARKDOWN = "markdown";
inline constexpr std::string_view CSV = "csv";
inline constexpr std::string_view HTML = "html";
inline constexpr std::string_view YAML = "yaml";
}  // namespace table_chunker

class TableChunker : public BaseChunker {
public:
    // ValueError "Unsupported table format: <format>" for any format but the four; the
    // splitter's errors for a size that is not positive or an overlap out of range.
    explicit TableChunker(std::int64_t chunk_size = 4000, std::int64_t chunk_overlap = 0,
                          std::string table_format = std::string(table_chunker::MARKDOWN));

    // `elements` must hold exactly one element of structure "table" (ValueError otherwise).
    // Keyword option "is_table_need_index" (default true): whether renderings show row labels.
    Value chunk(const Value& elements, const Kwargs& kwargs = {}) override;
    // The same on the table record itself (ValueError unless its structure is "table"). The
    // table's text is not read: it is rendered again from the grid.
    std::vector<model::Element> chunk_table(const model::Element& table, const Kwargs& kwargs = {});

    std::int64_t chunk_size() const { return chunk_size_; }
    std::int64_t chunk_overlap() const { return chunk_overlap_; }
    const std::string& table_format() const { return table_format_; }
    const RecursiveCharacterTextSplitter& table_splitter() const { return table_splitter_; }

    // {"chunk_size", "chunk_overlap", "table_format"}: what names this chunker in chunk ids.
    Value settings() const override;

protected:
    // Sets the table's text to its caption-framed rendering and returns the same element. With
    // `is_header_exist` the first row labels the columns, else every row is data under the
    // column positions.
    virtual model::Element& convert_table_to_expected_format(model::Element& table, bool is_header_exist,
                                                             bool is_table_need_index) const;
    // The YAML records: the header row keys every further row; a table of one row or none gives
    // the frame's rows keyed by column position.
    virtual std::string to_yaml_text(const frame::Frame& table_df, const Value& raw_table,
                                     bool is_table_need_index) const;
    // The row-wise pieces of a table too long for one chunk, cut from its rendering with the
    // first row as header. A ragged grid is filled out to equal row lengths on `table`; the
    // table's text is released (the pieces are what remains of it).
    virtual std::vector<model::Element> split_table(model::Element& table, bool is_table_need_index,
                                                    const model::ElementMetadata& base_metadata) const;
    // The caption and header repeated above a piece, and what closes the table below it.
    virtual std::pair<std::string, std::string> update_upper_lower_caption(const model::Element& table,
                                                                           bool is_table_need_index) const;
    // file_id (digest of the table's grid and captions), chunk_id, previous_chunk, next_chunk,
    // parent_chunk, children_chunk.
    virtual void add_chunks_relation_metadata(std::vector<model::Element>& chunked_elements,
                                              const model::ElementMetadata& table_element_metadata) const;

private:
    // `pad_to_labels` off: Markdown columns as wide as their cells alone (frame::MarkdownOptions).
    std::string render(const frame::Frame& frame, const Value& raw_table, bool is_table_need_index,
                       bool pad_to_labels = true) const;
    void render_with_caption(model::Element& table, bool is_header_exist, bool is_table_need_index,
                             bool pad_to_labels) const;
    // `rendering`: the table's rendering with the first row as header, when already made.
    std::pair<std::string, std::string> repeated_parts(const model::Element& table, bool is_table_need_index,
                                                       bool pad_to_labels,
                                                       const std::string* rendering = nullptr) const;

    std::int64_t chunk_size_;
    std::int64_t chunk_overlap_;
    std::string table_format_;
    RecursiveCharacterTextSplitter table_splitter_;
};

}  // namespace zanth_tessel::chunker
