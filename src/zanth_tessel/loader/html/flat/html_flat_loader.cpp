#include "zanth_tessel/loader/html/flat/html_flat_loader.hpp"

#include "formats/html/html_document.hpp"
#include "formats/html/selectors.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/loader/html/exception/html_load_exception.hpp"
#include "zanth_tessel/loader/html/flat/html_flat_merger.hpp"
#include "zanth_tessel/loader/html/utils/html_utils.hpp"

namespace zanth_tessel::loader {

HTMLFlatLoader::HTMLFlatLoader() : HTMLBaseLoader(load_from_html_string) {}

Value HTMLFlatLoader::load_from_html_string(const std::string& url, const std::string& html_content,
                                            const std::shared_ptr<const RemovedComponents>& removed_components,
                                            const Value& element_metadata) {
    html::HtmlDocument response = html_utils::parse_page(html_content, url, element_metadata);
    RemovedComponents defaults;
    const RemovedComponents* policy = removed_components ? removed_components.get() : &defaults;
    model::ElementMetadata html_head = html_utils::extract_html_head(response, element_metadata);
    std::vector<model::Element> elements = html_utils::extract_html_title_tag(html_head);
    html::NodeList body = response.root().xpath(html::selectors::kBody);
    for (model::Element& element : extract_html_element(body, html_head, policy)) elements.push_back(std::move(element));
    return model::Element::to_list_dict(std::move(elements));
}

std::vector<model::Element> HTMLFlatLoader::extract_html_element(html_flat_base_handler::Selection content_selector,
                                                                 const model::ElementMetadata& html_head,
                                                                 const RemovedComponents* removed_components) {
    try {
        if (html_flat_base_handler::is_base_element(content_selector, removed_components))
            return html_flat_base_handler::handle_base_element(content_selector, html_head, removed_components);
        std::vector<model::Element> temp_html_elements;
        for (const html::Node& node : content_selector) {
            for (const html::Node& child : node.children()) {
                for (model::Element& element :
                     extract_html_element(html_flat_base_handler::Selection(&child, 1), html_head, removed_components))
                    temp_html_elements.push_back(std::move(element));
            }
        }
        return html_flat_merger::merge_html_elements(content_selector, std::move(temp_html_elements), html_head);
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception&) {
        std::string tag_name = "unknown";
        try {
            if (!content_selector.empty()) {
                std::optional<std::string> name = content_selector.front().name();
                if (name && !name->empty()) tag_name = *name;
            }
        } catch (const std::exception&) {
        }
        rethrow_as_html_load_exception("Failed to process HTML tag <" + tag_name + ">: ");
    }
}

}  // namespace zanth_tessel::loader
