/*
 * Captions the image elements of a list in parallel and puts the results back at their old
 * positions. generate() parses the list, splits images from the rest, and collects page texts and
 * page pictures from the rest before any worker starts. Each worker then builds a request from its
 * element and page, calls the converter, and turns a non-empty caption into a new element. Workers
 * share the page data read-only; only the formatting hook needs a lock.
 */
#include "zanth_tessel/data_generator/image_data_generator/image_caption_data_generator.hpp"

#include "platform/zanth_multimodal/caption_constants.hpp"
#include "support/errors.hpp"
#include "support/repr.hpp"
#include "support/value_ops.hpp"
#include "zanth_tessel/utils/async_utils.hpp"

namespace zanth_tessel::data_generator {

using model::Element;
using zanth_multimodal::CaptionConstants;
using zanth_multimodal::ImageToTextConstants;

namespace {

// Linear search by Python equality, so page 1 also matches 1.0. The pointer refers into `mapping`
// and holds only while that is not changed.
const Value* lookup(const ImageCaptionDataGenerator::PageMapping& mapping, const Value& key) {
    for (const auto& [page, value] : mapping)
        if (py::equal(page, key)) return &value;
    return nullptr;
}

// A repeated page number overwrites the value but keeps the first key, so the last page element
// for a number wins.
void store(ImageCaptionDataGenerator::PageMapping& mapping, const Value& key, Value value) {
    for (auto& [page, held] : mapping)
        if (py::equal(page, key)) {
            held = std::move(value);
            return;
        }
    mapping.emplace_back(key, std::move(value));
}

// The first item of a "media" list: IndexError when the list is empty, TypeError when the value
// is no list or the item no mapping.
Value& first_media(Value& media) {
    if (!media.is_array()) throw TypeError("media must be a list of mappings");
    if (media.empty()) throw IndexError("list index out of range");
    if (!media[0].is_object()) throw TypeError("a media item must be a mapping");
    return media[0];
}

const Value& item(const Value& mapping, const char* key) {
    auto found = mapping.find(key);
    if (found == mapping.end()) throw KeyError(py::repr(std::string(key)));
    return *found;
}

// Splits at each newline and keeps empty lines: "a\n" gives "a" and "". An empty text gives one
// empty line, so the result is never empty and front() is valid on it.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1) out.push_back(text.substr(start, at - start));
    out.push_back(text.substr(start));
    return out;
}

}  // namespace

ImageCaptionDataGenerator::ImageCaptionDataGenerator(std::shared_ptr<const zanth_multimodal::BaseImageToCaption> image_to_caption)
    : image_to_caption_(std::move(image_to_caption)) {}

ImageCaptionDataGenerator::PageData ImageCaptionDataGenerator::_get_page_data(
    const std::vector<std::pair<std::size_t, Element>>& non_image_elements_with_idx) const {
    PageData pages;
    for (const auto& [index, element] : non_image_elements_with_idx) {
        if (element.structure != model::element::PAGE) continue;
        Value page_number = element.metadata.get("page_number");
        // Without a number no image could be matched to this page, so it is skipped before its
        // media is looked at.
        if (page_number.is_null()) continue;
        // The page loader's page element is "<picture reference>\n\n<page text>"; one used alone
        // may have no text part, which reads as an empty page text.
        std::size_t split = element.text.find("\n\n");
        // Only the first blank line splits, so "ref\n\nA\n\nB" stores "A\n\nB".
        store(pages.page_text_mapping, page_number, split == std::string::npos ? std::string() : element.text.substr(split + 2));
        Value media = element.metadata.at("media");
        // A numbered page must therefore have a media item with "media_content"; otherwise the
        // error ends the whole call before any captioning.
        store(pages.full_page_image_mapping, page_number, item(first_media(media), "media_content"));
    }
    return pages;
}

Value ImageCaptionDataGenerator::_create_image_caption_metadata(const Element& element, const PageData& pages,
                                                                bool use_image_text_as_context) const {
    const auto& metadata = element.metadata;
    // Marker for an absent field. The comparison with it below is how a missing description is
    // told from one the element brought along.
    const Value not_given = std::string(ImageToTextConstants::NOT_GIVEN);
    Value one_liner = metadata.get(CaptionConstants::IMAGE_ONE_LINER, not_given);
    Value description = metadata.get(CaptionConstants::IMAGE_DESCRIPTION, not_given);
    Value domain = metadata.get(CaptionConstants::DOMAIN_KNOWLEDGE, not_given);
    Value number = metadata.get(CaptionConstants::NUMBER_OF_CAPTIONS, CaptionConstants::DEFAULT_NUMBER_OF_CAPTIONS);
    Value page_number = metadata.get("page_number");
    Value context = Value::array();
    if (!page_number.is_null()) {
        // Page text stands in only when the element has no description of its own and the option
        // is on. A page known to have no text yields an empty description, while an unknown page
        // yields the marker.
        if (py::equal(description, not_given) && use_image_text_as_context) {
            const Value* text = lookup(pages.page_text_mapping, page_number);
            description = text ? *text : not_given;
        }
        const Value* picture = lookup(pages.full_page_image_mapping, page_number);
        if (picture && py::truthy(*picture)) context.push_back(*picture);
    }
    Value request = Value::object();
    request[std::string(CaptionConstants::IMAGE_ONE_LINER)] = one_liner;
    request[std::string(CaptionConstants::IMAGE_DESCRIPTION)] = description;
    request[std::string(CaptionConstants::DOMAIN_KNOWLEDGE)] = domain;
    request[std::string(CaptionConstants::NUMBER_OF_CAPTIONS)] = number;
    request[std::string(CaptionConstants::ATTACHMENTS_CONTEXT)] = context;
    return request;
}

std::string ImageCaptionDataGenerator::_format_caption_text(const std::string& caption_text, const Element& element) const {
    // A local copy, because first_media() needs a mutable value and the element is const.
    // `media_id` refers into this copy.
    Value media = element.metadata.at("media");
    const Value& media_id = item(first_media(media), "media_id");
    std::string id = media_id.is_string() ? media_id.get<std::string>() : py::str(media_id);
    // For id "m1" and caption "A cat\nIt sleeps", the text is the full caption, a blank line, then
    // "[m1](Caption: A cat)".
    return caption_text + "\n\n[" + id + "](Caption: " + split_lines(caption_text).front() + ")";
}

Element ImageCaptionDataGenerator::_create_captioned_element(const zanth_multimodal::ImageToCaptionResult& result,
                                                             Element& element, FormatHook hook) const {
    // The caller must have checked that a caption is present; an empty optional may not be
    // dereferenced.
    const std::string& caption_text = *result.result;
    Value* media = element.metadata.find("media");
    if (!media) throw AttributeError("media");
    Value captions = Value::array();
    for (auto& line : split_lines(caption_text)) captions.push_back(std::move(line));
    // Written into the element itself before the metadata is copied and the hook runs, so both see
    // the captions.
    first_media(*media)["captions"] = std::move(captions);

    Value merged = element.metadata.to_dict();
    // On a shared key the converter's metadata replaces the element's, including a "media" entry
    // and the captions in it.
    if (result.metadata.is_object())
        for (const auto& [key, value] : result.metadata.items()) merged[key] = value;

    std::string text;
    if (hook.func && *hook.func) {
        // Workers run at the same time, so the hook is called under the lock, one element at a
        // time. The converter call stays outside it.
        std::lock_guard lock(*hook.mutex);
        text = (*hook.func)(caption_text, element);
    } else {
        text = _format_caption_text(caption_text, element);
    }
    return Element(std::move(text), model::ElementMetadata::from_dict(merged), std::string(model::element::IMAGE));
}

// Takes the element by value, so the captions written later change this worker's copy and not the
// caller's list.
Element ImageCaptionDataGenerator::_process_image_element(Element element, const PageData& pages, FormatHook hook,
                                                          bool use_image_text_as_context, std::stop_token stop) const {
    const Value& media = element.metadata.at("media");
    Value source;
    // Null media and an empty list leave `source` null and end in the ValueError below, while
    // media of another type is a TypeError.
    if (media.is_array() && !media.empty()) {
        if (!media[0].is_object()) throw TypeError("a media item must be a mapping");
        source = item(media[0], "media_content");
    } else if (!media.is_null() && !media.is_array()) {
        throw TypeError("media must be a list of mappings");
    }
    if (!py::truthy(source)) throw ValueError("Image source is required");
    if (!source.is_string()) throw TypeError("media_content must be text");
    Value request = _create_image_caption_metadata(element, pages, use_image_text_as_context);
    auto result = image_to_caption_->convert(source.get<std::string>(), request, stop);
    // No caption is not an error: the element goes back without captions or new text.
    if (!result.result || result.result->empty()) return element;
    return _create_captioned_element(result, element, hook);
}

Value ImageCaptionDataGenerator::generate(const Value& elements, const Kwargs& kwargs) {
    std::vector<Element> records = Element::from_list_dict(elements);
    std::vector<std::pair<std::size_t, Element>> images, others;
    // The index kept beside each element is its place in the input. For page, image, text,
    // `images` holds index 1 and `others` holds 0 and 2.
    for (std::size_t i = 0; i < records.size(); ++i)
        (records[i].structure == model::element::IMAGE ? images : others).emplace_back(i, std::move(records[i]));
    PageData pages = _get_page_data(others);

    const ImageFormatFunc* func = kwargs.object<ImageFormatFunc>("image_format_func");
    Value limit_value = kwargs.get("element_processing_limit", DEFAULT_ELEMENT_PROCESSING_LIMIT);
    bool use_text = py::truthy(kwargs.get("use_image_text_as_context", false));
    // Booleans are refused by name, so true cannot pass as a limit of 1.
    if (!limit_value.is_null() && (!limit_value.is_number() || limit_value.is_boolean()))
        throw TypeError("element_processing_limit must be a whole number or None");
    std::size_t limit = DEFAULT_ELEMENT_PROCESSING_LIMIT;
    // Null, zero and negative values keep the default of 100; the upper bound keeps the conversion
    // from double within range.
    if (!limit_value.is_null() && limit_value.get<double>() > 0) limit = static_cast<std::size_t>(std::min(limit_value.get<double>(), 1e6));

    // Lives on this call's stack, so no worker may outlast the call. Separate calls do not block
    // each other's hooks.
    std::mutex hook_mutex;
    FormatHook hook{func, &hook_mutex};
    std::vector<Element> captioned = utils::bounded_gather(images.size(), limit, [&](std::size_t i, std::stop_token stop) {
        return _process_image_element(images[i].second, pages, hook, use_text, stop);
    });

    std::vector<std::optional<Element>> ordered(records.size());
    // Relies on captioned[i] being the result for images[i], whatever order the workers finished
    // in.
    for (std::size_t i = 0; i < images.size(); ++i) ordered[images[i].first].emplace(std::move(captioned[i]));
    for (auto& [index, element] : others) ordered[index].emplace(std::move(element));
    std::vector<Element> out;
    out.reserve(ordered.size());
    // Every index went to exactly one of the two lists, so each slot is filled and the dereference
    // is valid.
    for (auto& element : ordered) out.push_back(std::move(*element));
    return Element::to_list_dict(out);
}

}  // namespace zanth_tessel::data_generator
