#include "formats/html/html_document.hpp"

#include <libxml/HTMLparser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <cstring>
#include <mutex>

#include "support/errors.hpp"
#include "support/libxml_messages.hpp"
#include "support/text.hpp"

namespace zanth_tessel::html {
namespace {

constexpr int kParseOptions =
    HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_COMPACT | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING;

struct FreeParser {
    void operator()(htmlParserCtxt* ctxt) const { htmlFreeParserCtxt(ctxt); }
};

bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Position of the first case-insensitive `needle` in `s` at or after `pos`, or npos.
std::size_t ifind(std::string_view s, std::string_view needle, std::size_t pos) {
    for (; pos + needle.size() <= s.size(); ++pos)
        if (text::ascii_iequals(s.substr(pos, needle.size()), needle)) return pos;
    return std::string_view::npos;
}

// The HTML void elements this libxml2 does not know as empty: kept open, each would swallow the
// rest of its parent into a leaf.
bool is_unknown_void(std::string_view name) {
    static constexpr std::string_view kNames[] = {"embed", "source", "track", "wbr", "keygen", "bgsound"};
    for (std::string_view v : kNames)
        if (text::ascii_iequals(name, v)) return true;
    return false;
}

struct TagScan {
    std::string_view name;
    std::size_t attributes = 0;
    bool self_closed = false;  // ends with "/>"
};

// Reads the start tag whose name starts at `pos` (just after "<") and moves `pos` past it.
// Quoted values may hold ">" and blanks, as the parser reads them.
TagScan scan_start_tag(std::string_view s, std::size_t& pos) {
    TagScan tag;
    std::size_t name = pos;
    while (pos < s.size() && !is_blank(s[pos]) && s[pos] != '>' && s[pos] != '/') ++pos;
    tag.name = s.substr(name, pos - name);
    bool slash = false;  // the last character read was a "/" outside any value
    while (pos < s.size()) {
        char c = s[pos];
        if (c == '>') {
            tag.self_closed = slash;
            ++pos;
            break;
        }
        slash = c == '/';
        if (is_blank(c) || c == '/') {
            ++pos;
            continue;
        }
        ++tag.attributes;  // an attribute name
        while (pos < s.size() && !is_blank(s[pos]) && s[pos] != '=' && s[pos] != '>') ++pos;
        while (pos < s.size() && is_blank(s[pos])) ++pos;
        if (pos < s.size() && s[pos] == '=') {
            ++pos;
            while (pos < s.size() && is_blank(s[pos])) ++pos;
            if (pos < s.size() && (s[pos] == '"' || s[pos] == '\'')) {
                char quote = s[pos++];
                auto close = s.find(quote, pos);
                pos = close == std::string_view::npos ? s.size() : close + 1;
            } else {
                while (pos < s.size() && !is_blank(s[pos]) && s[pos] != '>') ++pos;
            }
        }
    }
    return tag;
}

// One pass over the tags as the parser meets them (the text of <script> and <style> and comments
// hold none). Refuses a tag with more attributes than the parser handles in reasonable time (it
// compares each attribute name with every earlier one), and closes each void element the parser
// would keep open. Returns the text to parse: `s` itself unless a close tag was added.
std::string scan_tags(std::string s) {
    std::string out;
    std::size_t copied = 0;  // bytes of `s` already in `out`
    std::size_t pos = 0;
    const std::string_view view = s;
    while ((pos = s.find('<', pos)) != std::string::npos) {
        ++pos;
        if (view.substr(pos, 3) == "!--") {
            auto end = s.find("-->", pos + 3);
            if (end == std::string::npos) break;
            pos = end + 3;
            continue;
        }
        if (pos >= s.size() || !is_name_start(s[pos])) continue;
        TagScan tag = scan_start_tag(s, pos);
        if (tag.attributes > HtmlDocument::kMaxAttributesPerTag)
            throw ValueError("HTML tag with more than " + std::to_string(HtmlDocument::kMaxAttributesPerTag) +
                             " attributes");
        if (!tag.self_closed && (text::ascii_iequals(tag.name, "script") || text::ascii_iequals(tag.name, "style"))) {
            // The parser reads raw text up to the first "</script" (or "</style"), in any case.
            std::string end = "</" + std::string(tag.name);
            pos = ifind(s, end, pos);
            if (pos == std::string::npos) break;
            continue;
        }
        if (!tag.self_closed && is_unknown_void(tag.name)) {
            if (out.empty()) out.reserve(s.size() + 64);
            out.append(s, copied, pos - copied);
            out += "</";
            out += tag.name;
            out += '>';
            copied = pos;
        }
    }
    if (copied == 0) return s;
    out.append(s, copied, std::string::npos);
    return out;
}

// The text as the parser must see it: leading byte-order mark dropped, Python white space
// stripped at both ends, U+0000 removed.
std::string prepare(std::string_view text_in) {
    if (text_in.substr(0, 3) == "\xEF\xBB\xBF") text_in.remove_prefix(3);
    std::string stripped = text::strip(text_in);
    if (stripped.find('\0') != std::string::npos) {
        std::string out;
        out.reserve(stripped.size());
        for (char c : stripped)
            if (c != '\0') out += c;
        return out;
    }
    return stripped;
}

constexpr std::size_t kMaxTextNodeBytes = 10000000;  // libxml2's own, without its HUGE option

std::string page_label(const std::string& name) { return name.empty() ? "HTML page" : "HTML page " + name; }

std::string huge_text_message(const std::string& name) {
    return page_label(name) + " holds a text node over " + std::to_string(kMaxTextNodeBytes) + " bytes, the parser's limit";
}

// libxml2 stops early at its own limits and keeps what it had; a shorter tree must never pass
// for the page, so those stops are errors here.
void check_parser_stop(const htmlParserCtxt* ctxt, const std::string& name) {
    const xmlError& e = ctxt->lastError;
    if (e.code == XML_ERR_OK || e.message == nullptr) return;
    std::string message = e.message;
    if (message.find("Excessive depth") != std::string::npos)
        throw NestingTooDeepError(page_label(name) + " nests elements deeper than " +
                                  std::to_string(HtmlDocument::kMaxDepth) + " levels, the parser's limit");
    if (message.find("huge text node") != std::string::npos) throw ValueError(huge_text_message(name));
    if (e.code == XML_ERR_NO_MEMORY) throw ValueError(page_label(name) + ": the parser ran out of memory");
}

bool stopped_for_huge_text(const htmlParserCtxt* ctxt) {
    const xmlError& e = ctxt->lastError;
    return e.code != XML_ERR_OK && e.message != nullptr && std::strstr(e.message, "huge text node") != nullptr;
}

bool inside_pre(const xmlNode* node) {
    for (const xmlNode* up = node->parent; up != nullptr && up->type == XML_ELEMENT_NODE; up = up->parent)
        if (up->name != nullptr && std::strcmp(reinterpret_cast<const char*>(up->name), "pre") == 0) return true;
    return false;
}

// A tree parsed with the parser's limits lifted, held to them again, except that the text of a
// `pre` may be longer (a long listing is the page's content; its reader bounds it): no element
// deeper than kMaxDepth, no other text node over kMaxTextNodeBytes.
void check_lifted_tree(xmlNode* root, const std::string& name) {
    int depth = 1;
    for (xmlNode* node = root; node != nullptr;) {
        if (node->type == XML_ELEMENT_NODE && depth > HtmlDocument::kMaxDepth)
            throw NestingTooDeepError(page_label(name) + " nests elements deeper than " +
                                      std::to_string(HtmlDocument::kMaxDepth) + " levels, the parser's limit");
        if (node->type == XML_TEXT_NODE && node->content != nullptr &&
            std::strlen(reinterpret_cast<const char*>(node->content)) > kMaxTextNodeBytes && !inside_pre(node))
            throw ValueError(huge_text_message(name));
        if (node->type == XML_ELEMENT_NODE && node->children != nullptr) {
            node = node->children;
            ++depth;
            continue;
        }
        while (node != root && node->next == nullptr) {
            node = node->parent;
            --depth;
        }
        node = node == root ? nullptr : node->next;
    }
}

}  // namespace

void HtmlDocument::FreeDoc::operator()(_xmlDoc* doc) const { xmlFreeDoc(doc); }

HtmlDocument::HtmlDocument(std::unique_ptr<_xmlDoc, FreeDoc> doc, std::string url, std::string name)
    : doc_(std::move(doc)), url_(std::move(url)), budget_(std::make_unique<PageBudget>(std::move(name))) {
    doc_->_private = budget_.get();
}

HtmlDocument HtmlDocument::parse(std::string_view text_in, std::string url, std::string name, EarlyStop early_stop) {
    if (name.empty()) name = url;
    if (text_in.size() > kMaxSourceBytes)
        throw ValueError("HTML source of " + std::to_string(text_in.size()) + " bytes exceeds the limit of " +
                         std::to_string(kMaxSourceBytes) + " bytes");
    std::size_t bad = text::invalid_utf8_offset(text_in);
    if (bad != std::string_view::npos)
        throw ValueError("HTML source is not valid UTF-8: invalid byte at offset " + std::to_string(bad));
    std::string body = scan_tags(prepare(text_in));
    if (body.empty()) body = "<html/>";

    // libxml2's global tables must be set up once before parsers run on several threads.
    static std::once_flag init;
    std::call_once(init, [] { xmlInitParser(); });
    std::unique_ptr<htmlParserCtxt, FreeParser> ctxt(htmlNewParserCtxt());
    if (!ctxt) throw RuntimeError("out of memory creating the HTML parser");
    logging::LibxmlMessages messages(ctxt.get(), "zanth_tessel.formats.html.html_document");
    // A reader that takes what it can (link extraction) reads past the nesting limit, as the
    // framework's huge-tree parser does; the caller bounds the source's size.
    int options = early_stop == EarlyStop::keep_tree ? kParseOptions | XML_PARSE_HUGE : kParseOptions;
    std::unique_ptr<_xmlDoc, FreeDoc> doc(htmlCtxtReadMemory(ctxt.get(), body.data(), static_cast<int>(body.size()),
                                                             nullptr, "UTF-8", options));
    messages.rethrow_failure();  // what a message handler could not throw through libxml2
    if (early_stop == EarlyStop::refuse && stopped_for_huge_text(ctxt.get())) {
        // Parsed again with the limits lifted: a long <pre> keeps the page; anything else over
        // the limits still fails.
        xmlCtxtResetLastError(ctxt.get());
        doc.reset(htmlCtxtReadMemory(ctxt.get(), body.data(), static_cast<int>(body.size()), nullptr, "UTF-8",
                                     kParseOptions | XML_PARSE_HUGE));
        messages.rethrow_failure();
        check_parser_stop(ctxt.get(), name);
        if (xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr) check_lifted_tree(root, name);
    } else if (early_stop == EarlyStop::refuse) {
        check_parser_stop(ctxt.get(), name);
    }
    if (!doc || xmlDocGetRootElement(doc.get()) == nullptr) {
        static constexpr char kEmpty[] = "<html/>";
        doc.reset(htmlCtxtReadMemory(ctxt.get(), kEmpty, static_cast<int>(std::strlen(kEmpty)), nullptr, "UTF-8",
                                     kParseOptions));
        if (!doc) throw RuntimeError("the HTML parser failed on an empty page");
    }
    return HtmlDocument(std::move(doc), std::move(url), std::move(name));
}

Node HtmlDocument::root() const { return Node(xmlDocGetRootElement(doc_.get())); }

const HtmlDocument::Landmarks& HtmlDocument::landmarks() const {
    if (landmarks_) return *landmarks_;
    auto found = std::make_unique<Landmarks>();
    for (const Node& node : root().self_and_descendants_named({"body", "meta", "title"})) {
        const std::string_view name = node.tag_name();
        NodeList& list = name == "body" ? found->bodies : name == "meta" ? found->metas : found->titles;
        list.push_back(node);
    }
    landmarks_ = std::move(found);
    return *landmarks_;
}

}  // namespace zanth_tessel::html
