#include "formats/html/html_document.hpp"

#include <libxml/HTMLparser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <cstring>
#include <mutex>

#include "support/errors.hpp"
#include "support/text.hpp"

namespace zanth_tessel::html {
namespace {

constexpr int kParseOptions =
    HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_COMPACT | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING;

struct FreeParser {
    void operator()(htmlParserCtxt* ctxt) const { htmlFreeParserCtxt(ctxt); }
};

// Byte offset of the first byte that does not start a well-formed UTF-8 sequence, or npos.
std::size_t invalid_utf8_offset(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[pos]);
        if (c < 0x80) {
            ++pos;
            continue;
        }
        std::size_t start = pos;
        char32_t cp = text::next_code_point(s, pos);
        if (cp >= 0xDC80 && cp <= 0xDCFF && pos == start + 1) return start;
    }
    return std::string_view::npos;
}

bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Counts the attributes of the tag whose name starts at `pos` (just after "<") and moves `pos`
// past the tag. Quoted values may hold ">" and blanks, as the parser reads them.
std::size_t count_tag_attributes(std::string_view s, std::size_t& pos) {
    while (pos < s.size() && !is_blank(s[pos]) && s[pos] != '>' && s[pos] != '/') ++pos;
    std::size_t count = 0;
    while (pos < s.size()) {
        char c = s[pos];
        if (c == '>') {
            ++pos;
            break;
        }
        if (is_blank(c) || c == '/') {
            ++pos;
            continue;
        }
        ++count;  // an attribute name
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
    return count;
}

// Refuses a tag with more attributes than the parser handles in reasonable time (it compares
// each attribute name with every earlier one).
void check_attribute_counts(std::string_view s) {
    std::size_t pos = 0;
    while ((pos = s.find('<', pos)) != std::string_view::npos) {
        ++pos;
        if (s.compare(pos, 3, "!--") == 0) {
            auto end = s.find("-->", pos + 3);
            if (end == std::string_view::npos) return;
            pos = end + 3;
            continue;
        }
        if (pos >= s.size() || !is_name_start(s[pos])) continue;
        if (count_tag_attributes(s, pos) > HtmlDocument::kMaxAttributesPerTag)
            throw ValueError("HTML tag with more than " + std::to_string(HtmlDocument::kMaxAttributesPerTag) +
                             " attributes");
    }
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

// libxml2 stops early at its own limits and keeps what it had; a shorter tree must never pass
// for the page, so those stops are errors here.
void check_parser_stop(const htmlParserCtxt* ctxt) {
    const xmlError& e = ctxt->lastError;
    if (e.code == XML_ERR_OK || e.message == nullptr) return;
    std::string message = e.message;
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    if (message.find("Excessive depth") != std::string::npos || message.find("huge text node") != std::string::npos ||
        e.code == XML_ERR_NO_MEMORY)
        throw ValueError("HTML parse stopped early: " + message);
}

}  // namespace

void HtmlDocument::FreeDoc::operator()(_xmlDoc* doc) const { xmlFreeDoc(doc); }

HtmlDocument::HtmlDocument(std::unique_ptr<_xmlDoc, FreeDoc> doc, std::string url)
    : doc_(std::move(doc)), url_(std::move(url)) {}

HtmlDocument HtmlDocument::parse(std::string_view text_in, std::string url, EarlyStop early_stop) {
    if (text_in.size() > kMaxSourceBytes)
        throw ValueError("HTML source of " + std::to_string(text_in.size()) + " bytes exceeds the limit of " +
                         std::to_string(kMaxSourceBytes) + " bytes");
    std::size_t bad = invalid_utf8_offset(text_in);
    if (bad != std::string_view::npos)
        throw ValueError("HTML source is not valid UTF-8: invalid byte at offset " + std::to_string(bad));
    std::string body = prepare(text_in);
    check_attribute_counts(body);
    if (body.empty()) body = "<html/>";

    // libxml2's global tables must be set up once before parsers run on several threads.
    static std::once_flag init;
    std::call_once(init, [] { xmlInitParser(); });
    std::unique_ptr<htmlParserCtxt, FreeParser> ctxt(htmlNewParserCtxt());
    if (!ctxt) throw RuntimeError("out of memory creating the HTML parser");
    std::unique_ptr<_xmlDoc, FreeDoc> doc(htmlCtxtReadMemory(ctxt.get(), body.data(), static_cast<int>(body.size()),
                                                             nullptr, "UTF-8", kParseOptions));
    if (early_stop == EarlyStop::refuse) check_parser_stop(ctxt.get());
    if (!doc || xmlDocGetRootElement(doc.get()) == nullptr) {
        static constexpr char kEmpty[] = "<html/>";
        doc.reset(htmlCtxtReadMemory(ctxt.get(), kEmpty, static_cast<int>(std::strlen(kEmpty)), nullptr, "UTF-8",
                                     kParseOptions));
        if (!doc) throw RuntimeError("the HTML parser failed on an empty page");
    }
    return HtmlDocument(std::move(doc), std::move(url));
}

Node HtmlDocument::root() const { return Node(xmlDocGetRootElement(doc_.get())); }

}  // namespace zanth_tessel::html
