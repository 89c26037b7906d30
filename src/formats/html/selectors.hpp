#pragma once
// The CSS selectors of the HTML loaders as XPath, in the translations the CSS-to-XPath layer of
// the reference selector library produces, so that results keep its document order and its
// treatment of malformed trees. Each is evaluated relative to a node.
namespace zanth_tessel::html::selectors {

// "title::text"
inline constexpr const char* kTitleText = "descendant-or-self::title/text()";
// "head > meta"
inline constexpr const char* kHeadMeta = "descendant-or-self::head/meta";
// "body"
inline constexpr const char* kBody = "descendant-or-self::body";
// ":scope::text, :scope > *"
inline constexpr const char* kChildren = "descendant-or-self::*[1]/text() | descendant-or-self::*[1]/*";
// ":scope > *"
inline constexpr const char* kChildElements = "descendant-or-self::*[1]/*";
// ":scope > :is(td, th)"
inline constexpr const char* kRowCells = "descendant-or-self::*[1]/*[(name() = 'td') or (name() = 'th')]";
// ":scope > *, :scope::text"
inline constexpr const char* kCellChildren = "descendant-or-self::*[1]/* | descendant-or-self::*[1]/text()";
// The rows of a table: ":scope > tbody > tr:has(td), :scope > tbody > tr:has(th), ... ,
// :scope > tr:has(td), :scope > tr:has(th)"
inline constexpr const char* kTableRows =
    "descendant-or-self::*[1]/tbody/tr[descendant::td] | descendant-or-self::*[1]/tbody/tr[descendant::th] | "
    "descendant-or-self::*[1]/thead/tr[descendant::td] | descendant-or-self::*[1]/thead/tr[descendant::th] | "
    "descendant-or-self::*[1]/tfoot/tr[descendant::td] | descendant-or-self::*[1]/tfoot/tr[descendant::th] | "
    "descendant-or-self::*[1]/tr[descendant::td] | descendant-or-self::*[1]/tr[descendant::th]";
// ".//td | .//th"
inline constexpr const char* kDescendantCells = ".//td | .//th";

}  // namespace zanth_tessel::html::selectors
