#pragma once
// DocumentationNavigation: the removal rules for pages of generated documentation. Beside scripts
// and styles they leave out `<nav>` and the navigation bars, sidebars, breadcrumbs, previous/next
// links and permalink marks that documentation generators write around the content (docs/html.md
// lists them with their generators). Indexed with the default rules, a pandas API page gave 19
// chunks of its sidebar's method links out of 25.
#include <memory>
#include <string>
#include <vector>

#include "zanth_tessel/loader/html/utils/removed_components.hpp"

namespace zanth_tessel::loader {

class DocumentationNavigation : public RemovedComponents {
public:
    std::vector<std::string> get_html_tags() const override;
    std::vector<std::string> get_partial_class() const override;
    std::vector<std::string> get_full_class() const override;

    // One shared instance, for hosts that pass the same rules to every load.
    static std::shared_ptr<const RemovedComponents> shared();
};

}  // namespace zanth_tessel::loader
