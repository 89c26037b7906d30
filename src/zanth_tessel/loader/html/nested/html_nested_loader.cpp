/*
 * Runs a page through parsing, head extraction and the nested walk, then returns the body's child
 * nodes with the head's metadata on the first. The constructor hands the load function to the base
 * class, which holds it as the way to load a page. Any failure on the path leaves as one kind of
 * exception, except a cancellation, which passes unchanged.
 */
#include "zanth_tessel/loader/html/nested/html_nested_loader.hpp"

#include "formats/html/html_document.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/loader/html/exception/html_load_exception.hpp"
#include "zanth_tessel/loader/html/nested/html_nested_base_handler.hpp"
#include "zanth_tessel/loader/html/utils/html_utils.hpp"
#include "zanth_tessel/loader/html/utils/table_utils.hpp"

namespace zanth_tessel::loader {
namespace {

// Whether a walked tree holds anything but empty containers.
bool walk_holds_leaf(const Value& nodes) {
    // A node whose "content" is missing or is not a list counts as a leaf. An image has no
    // "content", so it gives true at once; a div holding only an empty span gives false, as both
    // lists run out.
    for (const Value& node : nodes) {
        if (!node.is_object()) continue;
        auto content = node.find("content");
        if (content == node.end() || !content->is_array() || walk_holds_leaf(*content)) return true;
    }
    return false;
}

}  // namespace

HTMLNestedLoader::HTMLNestedLoader() : HTMLBaseLoader(load_from_html_string_to_nested) {}

Value HTMLNestedLoader::load_from_html_string_to_nested(const std::string& url, const std::string& html_content,
                                                        const std::shared_ptr<const RemovedComponents>& removed_components,
                                                        const Value& element_metadata) {
    try {
        html::HtmlDocument response = [&] {
            try {
                return html_utils::parse_page(html_content, url, element_metadata);
            } catch (const html::NestingTooDeepError&) {
                // Deeper than the walk can follow: the walk's own failure.
                rethrow_as_html_load_exception("Failed to get element content: ");
            }
        }();
        // Declared outside the choice below because the policy pointer may refer to it for the
        // rest of the function.
        RemovedComponents defaults;
        const RemovedComponents* policy = removed_components ? removed_components.get() : &defaults;
        Value head = html_utils::extract_html_head(response, element_metadata).to_dict();
        Value walked =
            html_nested_base_handler::get_element_content(response.landmarks().bodies, policy);
        TableUtils::require_content(&response.budget(), walk_holds_leaf(walked));
        if (walked.empty()) throw IndexError("the page has no body");
        // Only the body's children are returned; its own "tag" and "class" are dropped here.
        Value content = std::move(walked[0]["content"]);
        // Said as what happened: the removal rules (or an empty body) left no node to carry the
        // page's metadata.
        if (content.empty()) throw IndexError("nothing is left of the page's body after the removal rules");
        // Needs the emptiness check above, as there must be a first node to write to. That node
        // may be of any kind, even plain text.
        content[0]["metadata"] = std::move(head);
        return content;
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception&) {
        rethrow_as_html_load_exception("Failed to get info from response: ");
    }
}

}  // namespace zanth_tessel::loader
