#pragma once
// The text of a code block (`pre`) or of inline code (`code`) as one piece: a highlighter wraps
// every token of a sample in an element of its own, and walking them one by one would make an
// element of each token and lose the sample's lines and indentation.
#include <cstddef>
#include <string>
#include <string_view>

#include "formats/html/html_node.hpp"
#include "zanth_tessel/loader/html/utils/removal_rules.hpp"

namespace zanth_tessel::loader {

class CodeText {
public:
    // "pre" and "code": the tags whose text the loaders take whole.
    static bool is_code_tag(std::string_view tag);
    // The node's text: its descendant text in document order, a `br` as a line break, removed
    // components left out. Inside a `pre` the white space stays as written (blank lines before
    // the first line and white space after the last dropped); inline `code` collapses it as a
    // browser does.
    // A `pre` longer than kMaxPreBytes is cut at its last whole line within them, with a warning
    // naming the page: the page keeps the rest of its elements.
    static std::string text_of(const html::Node& node, const RemovalRules& removed_components);

    static constexpr std::size_t kMaxPreBytes = 10000000;

private:
    static void cut_listing(std::string& text, const html::Node& node);
};

}  // namespace zanth_tessel::loader
