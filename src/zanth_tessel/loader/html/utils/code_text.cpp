#include "zanth_tessel/loader/html/utils/code_text.hpp"

#include "formats/html/page_budget.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/text.hpp"
#include "zanth_tessel/loader/html/utils/string_utils.hpp"

namespace zanth_tessel::loader {
namespace {

// Descendant text of `node` appended to `out`; the parser's nesting limit bounds the recursion.
void append_code_text(const html::Node& node, const RemovalRules& removed_components, std::string& out) {
    for (html::Node child = node.first_child(); !child.empty(); child = child.next_sibling()) {
        if (!child.is_element()) {
            out += child.own_text();
            continue;
        }
        if (removed_components.removes(child)) continue;
        if (child.tag_name() == "br") {
            out += '\n';
            continue;
        }
        append_code_text(child, removed_components, out);
    }
}

// Drops the blank lines before the first line with text (a sample's own indentation stays).
void drop_leading_blank_lines(std::string& text) {
    std::size_t keep_from = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) break;
        std::string_view line = std::string_view(text).substr(at, end - at);
        if (!line.empty() && !text::is_space(line)) break;
        at = keep_from = end + 1;
    }
    text.erase(0, keep_from);
}

}  // namespace

bool CodeText::is_code_tag(std::string_view tag) { return tag == "pre" || tag == "code"; }

std::string CodeText::text_of(const html::Node& node, const RemovalRules& removed_components) {
    std::string text;
    append_code_text(node, removed_components, text);
    if (node.tag_name() != "pre") return StringUtils::clean_text(text);
    drop_leading_blank_lines(text);
    if (text.size() > kMaxPreBytes) cut_listing(text, node);
    return text::rstrip(text);
}

void CodeText::cut_listing(std::string& text, const html::Node& node) {
    // At the end of the last whole line within the bound (or at the bound, for one long line).
    std::size_t end = text.rfind('\n', kMaxPreBytes);
    if (end == std::string::npos || end == 0) end = kMaxPreBytes;
    std::size_t lines = 0;
    for (std::size_t at = text.find('\n', end); at != std::string::npos; at = text.find('\n', at + 1)) ++lines;
    const std::size_t held = text.size();
    text.resize(end);
    const html::PageBudget* budget = node.budget();
    static const std::shared_ptr<zanth_tessel::logging::Logger> log =
        zanth_core::LoggerManager().get_logger("zanth_tessel.loader.html.utils.code_text");
    log->warning("a <pre> of %s holds %zu bytes: its text is cut after %zu bytes, %zu lines left out",
                 budget != nullptr && !budget->name().empty() ? budget->name().c_str() : "the page", held, end, lines);
}

}  // namespace zanth_tessel::loader
