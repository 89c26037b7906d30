#include "zanth_tessel/loader/html/utils/documentation_navigation.hpp"

namespace zanth_tessel::loader {

std::vector<std::string> DocumentationNavigation::get_html_tags() const { return {"script", "style", "nav"}; }

std::vector<std::string> DocumentationNavigation::get_partial_class() const {
    return {// DocBook
            "navheader", "navfooter",
            // Sphinx: the basic themes' relation bars and sidebar, permalink marks
            "related", "sphinxsidebar", "headerlink",
            // Sphinx and MkDocs Read the Docs themes
            "wy-nav-side", "wy-nav-top", "wy-breadcrumbs", "rst-footer-buttons", "rst-versions",
            // pydata Sphinx theme (and the book theme on it)
            "bd-sidebar", "bd-sidebar-primary", "bd-sidebar-secondary", "bd-toc", "prev-next-area",
            // furo
            "sidebar-drawer", "toc-drawer", "related-pages", "mobile-header",
            // Doxygen
            "navpath", "side-nav-resizable",
            // MkDocs default theme and Material for MkDocs
            "navbar", "bs-sidebar", "md-header", "md-tabs", "md-sidebar", "md-footer",
            // Texinfo 7
            "nav-panel",
            // mdBook: the menu bar (the book's title, the theme list, the buttons) and the search
            "menu-bar", "searchbar-outer", "searchresults-outer",
            // page footers: the pydata theme's <footer class="footer ...">, the basic Sphinx
            // themes' div.footer ("Created using Sphinx 5.3.0.")
            "footer", "bd-footer"};
}

std::vector<std::string> DocumentationNavigation::get_full_class() const {
    // Doxygen's tab rows; Texinfo 6's Next/Previous/Up line (Doxygen's page header, its
    // summary links and the title repeated from <title>, has the same class).
    return {"tabs", "tabs2", "tabs3", "header"};
}

std::shared_ptr<const RemovedComponents> DocumentationNavigation::shared() {
    static const std::shared_ptr<const RemovedComponents> rules = std::make_shared<const DocumentationNavigation>();
    return rules;
}

}  // namespace zanth_tessel::loader
