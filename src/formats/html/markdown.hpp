#pragma once
// HTML to Markdown for page records: ATX headings, paragraphs, emphasis, inline and fenced code,
// links and images, ordered and unordered (nested) lists, block quotes, rules, line breaks and
// pipe tables; script, style and head content dropped; Markdown's special characters in text
// escaped. The page is parsed with HtmlDocument (its limits apply).
#include <string>
#include <string_view>

namespace zanth_tessel::html {

std::string convert_to_markdown(std::string_view html);

}  // namespace zanth_tessel::html
