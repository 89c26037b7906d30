#pragma once
// A parsed HTML page on libxml2's HTML parser, read the way the HTML loaders need it: the text
// is stripped of Python white space at both ends, U+0000 is removed, a leading byte-order mark is
// dropped, and the input is always read as UTF-8 whatever a <meta> declares.
//
// Bad input is refused with ValueError before or instead of a silently shortened tree: invalid
// UTF-8 (naming the byte offset), a source over kMaxSourceBytes, a tag with more than
// kMaxAttributesPerTag attributes, nesting deeper than the parser's kMaxDepth levels
// (NestingTooDeepError, a ValueError), and a text node over 10,000,000 bytes (these two name the
// page).
//
// The HTML void elements this libxml2 keeps open (embed, source, track, wbr, keygen, bgsound)
// are closed where they start, so they never swallow what follows.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "formats/html/html_node.hpp"
#include "formats/html/page_budget.hpp"
#include "support/errors.hpp"

struct _xmlDoc;

namespace zanth_tessel::html {

// A page nested deeper than HtmlDocument::kMaxDepth: a ValueError the loaders report as the
// failure of their walk.
class NestingTooDeepError : public ValueError {
public:
    using ValueError::ValueError;
};

class HtmlDocument {
public:
    static constexpr std::size_t kMaxSourceBytes = 256u << 20;
    static constexpr std::size_t kMaxAttributesPerTag = 1000;
    // libxml2's nesting limit without its HUGE option.
    static constexpr int kMaxDepth = 256;

    // What parse() does when the parser stops early at its nesting or text-node limit.
    enum class EarlyStop { refuse, keep_tree };

    // Parses `text`; `url` is the address the page reports as its own, `name` the file or address
    // that messages name (default: `url`). With EarlyStop::keep_tree, the nesting limit is lifted
    // and a parse the parser stopped early gives the tree it had built (for readers that take
    // what they can, such as a crawler's link extraction).
    static HtmlDocument parse(std::string_view text, std::string url = "", std::string name = "",
                              EarlyStop early_stop = EarlyStop::refuse);

    // The root element (<html> as a rule; the parser always gives one).
    Node root() const;
    // The root and the elements below it named "body", "meta" and "title", each in document
    // order: what every loader reads first. Found by one walk, the first time they are asked for
    // (a walk of a large page costs as much as reading its head).
    struct Landmarks {
        NodeList bodies;
        NodeList metas;
        NodeList titles;
    };
    const Landmarks& landmarks() const;
    const std::string& url() const { return url_; }
    // The page's budget of costly work; its nodes reach it too (Node::budget()).
    PageBudget& budget() const { return *budget_; }

private:
    struct FreeDoc {
        void operator()(_xmlDoc* doc) const;
    };
    HtmlDocument(std::unique_ptr<_xmlDoc, FreeDoc> doc, std::string url, std::string name);

    std::unique_ptr<_xmlDoc, FreeDoc> doc_;
    std::string url_;
    // Held apart so that its address, kept in the libxml2 document, survives a move.
    std::unique_ptr<PageBudget> budget_;
    mutable std::unique_ptr<Landmarks> landmarks_;
};

}  // namespace zanth_tessel::html
