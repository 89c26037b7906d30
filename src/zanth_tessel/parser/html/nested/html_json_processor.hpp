#pragma once
// HTMLJsonProcessor: walks the nested HTML JSON of one page (the nested loader's tree) depth
// first and emits one numbered element per text piece, media node and table group. List items
// get their markers, links their Markdown form; list, group, format and continuation keys go into
// the metadata. A page that fails is logged and gives no elements.
#include <cstdint>
#include <memory>
#include <vector>

#include "support/value.hpp"
#include "zanth_tessel/parser/html/nested/nested_element.hpp"

namespace zanth_tessel::logging {
class Logger;
}

namespace zanth_tessel::parser {

class HTMLJsonProcessor {
public:
    // Deeper trees end the page's walk with RuntimeError("maximum recursion depth exceeded").
    static constexpr int kMaxDepth = 1000;

    HTMLJsonProcessor();

    // The page's elements, or [] after a failure (logged with the page's source).
    std::vector<model::Element> process_item(const Value& item);
    void add_title_element(const Value& item);
    void extract_data(const Value& current, NestedElement& data);
    void handle_table_data(const Value& current, NestedElement& data);
    void handle_media_data(const Value& current, NestedElement& data);
    void handle_string_content(const Value& current, NestedElement& data);
    void handle_other_cases(const Value& current, NestedElement& data);
    // The argument mapping of the node: {"list_number": 1} for a list, else {}.
    Value handle_current_tag(const Value& current, NestedElement& data);
    void handle_content(const Value& current, const NestedElement& data, Value& args);
    void add_result(NestedElement& data);
    static NestedElement& add_link(NestedElement& data);
    static NestedElement& add_index(NestedElement& data);

    // The media reference "[alt ...](source)" with the node's structure.
    static NestedElement& handle_media(const Value& current, NestedElement& data);
    // One element per group of rows, the last being `data` itself, the others copies.
    static std::vector<NestedElement> handle_table(const Value& current, NestedElement& data);
    static std::string print_row(const std::vector<std::string>& row, const std::vector<std::int64_t>& col_size = {});
    static std::string print_table_separator(const std::vector<std::int64_t>& row);

    std::int64_t element_id() const { return element_id_; }

private:
    std::shared_ptr<zanth_tessel::logging::Logger> logger_;
    std::int64_t element_id_ = 1;
    std::vector<model::Element> processor_result_;
    int depth_ = 0;
};

}  // namespace zanth_tessel::parser
