#include "zanth_tessel/loader/html/utils/documentation_navigation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zanth_tessel/loader/html/exception/html_load_exception.hpp"
#include "zanth_tessel/loader/html/flat/html_flat_loader.hpp"
#include "zanth_tessel/loader/html/nested/html_nested_loader.hpp"

namespace zanth_tessel::loader::documentation_navigation_test {
namespace {

// (text, html_tags) of what the flat loader gives for `body`, with the documentation rules or
// the library's default ones.
std::vector<std::pair<std::string, Value>> flat(const std::string& body, bool documentation_rules) {
    Kwargs kwargs;
    if (documentation_rules) kwargs.set_object("removed_components", DocumentationNavigation::shared());
    Value elements =
        HTMLFlatLoader().load("<html><head><title>T</title></head><body>" + body + "</body></html>", nullptr, kwargs);
    std::vector<std::pair<std::string, Value>> out;
    for (const Value& e : elements) out.emplace_back(e["text"].get<std::string>(), e["metadata"].value("html_tags", Value()));
    return out;
}

using Shapes = std::vector<std::pair<std::string, Value>>;

// An mdBook page: the menu bar and the search go, every heading (a link of class "header" to
// its own anchor) stays a heading with its text; Doxygen's page header still goes.
TEST(DocumentationNavigation, MdBookHeadingsStayAndItsMenuBarGoes) {
    const std::string page =
        "<div id='menu-bar' class='menu-bar sticky bordered'><ul class='theme-popup'><li>Light (default)</li></ul>"
        "<h1 class='menu-title'>The Book</h1></div><div id='search-wrapper' class='hidden'><form "
        "class='searchbar-outer'><input type='search' placeholder='Search this book ...'></form></div>"
        "<main><h2 id='basic-usage'><a class='header' href='#basic-usage'>Basic <code>usage</code></a></h2>"
        "<p>Text.</p></main><div class='header'><div class='headertitle'>Doxygen title</div></div>";
    EXPECT_EQ(flat(page, true), (Shapes{{"T", Value::array({"title"})},
                                       {"Basic usage", Value::array({"body", "main", "h2"})},
                                       {"Text.", Value::array({"body", "main", "p"})}}));
    // Kept navigation: the heading is its text, not a link to where it stands.
    const Shapes kept = flat(page, false);
    EXPECT_NE(std::find_if(kept.begin(), kept.end(), [](const auto& s) { return s.first == "Basic usage"; }), kept.end());
    // A heading's link elsewhere stays a link.
    EXPECT_EQ(flat("<h2 id='a'><a href='#b'>Elsewhere</a></h2>", true),
              (Shapes{{"T", Value::array({"title"})}, {"[Elsewhere](#b)", Value::array({"body", "h2"})}}));
}

TEST(DocumentationNavigation, SphinxFootersGo) {
    EXPECT_EQ(flat("<p>Body.</p><footer class='footer mt-5 mt-md-0'><p class='sphinx-version'>Created using Sphinx "
                   "5.3.0.</p></footer><div class='footer' role='contentinfo'>Created using Sphinx 5.3.0.</div>",
                   true),
              (Shapes{{"T", Value::array({"title"})}, {"Body.", Value::array({"body", "p"})}}));
}

// The nested loader on a page the rules leave empty says so.
TEST(DocumentationNavigation, APageLeftEmptyIsSaidSo) {
    Kwargs kwargs;
    kwargs.set_object("removed_components", DocumentationNavigation::shared());
    try {
        HTMLNestedLoader().load("<html><head><title>T</title></head><body><nav><a href='/'>Home</a></nav></body></html>",
                                nullptr, kwargs);
        ADD_FAILURE() << "no error";
    } catch (const HtmlLoadException& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Failed to get info from response: nothing is left of the page's body after the removal rules");
    }
}

}  // namespace
}  // namespace zanth_tessel::loader::documentation_navigation_test
