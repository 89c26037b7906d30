#include "zanth_tessel/parser/image/image_mime_normalization_parser.hpp"

#include <unordered_map>

#include "formats/image/emf_converter.hpp"
#include "formats/image/raster.hpp"
#include "formats/mime/mime.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"
#include "support/text.hpp"
#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::parser {
namespace {

using image_mime_normalization_parser::SUPPORTED_TARGET_MIME_TYPES;

// The name the decoder shows in its messages.
const std::string kPictureName = "image";

// The picture without its alpha band: a transparency that the header's mode does not carry (a
// tRNS chunk of an RGB or grey PNG) is not written to JPEG, which cannot store it.
image::Raster without_alpha(const image::Raster& r) {
    image::Raster out{r.width, r.height, r.bands == 4 ? "RGB" : "L", r.bands - 1, {}};
    out.pixels.reserve(r.pixels.size() / static_cast<std::size_t>(r.bands) * static_cast<std::size_t>(out.bands));
    for (std::size_t i = 0; i < r.pixels.size(); i += static_cast<std::size_t>(r.bands))
        out.pixels.insert(out.pixels.end(), r.pixels.begin() + static_cast<std::ptrdiff_t>(i),
                          r.pixels.begin() + static_cast<std::ptrdiff_t>(i) + out.bands);
    return out;
}

bool is_emf_candidate(const std::string& mime_type) {
    return mime_type == "application/octet-stream" || mime_type == "image/x-emf" || mime_type == "image/emf";
}

const Value& required(const Value& item, const char* key) {
    auto it = item.find(key);
    if (it == item.end()) throw KeyError(std::string("'") + key + "'");
    return *it;
}

bool equals_text(const Value& value, std::string_view text) {
    return value.is_string() && value.get_ref<const std::string&>() == text;
}

const std::string& text_of(const Value& value, const char* key) {
    if (!value.is_string()) throw TypeError(std::string(key) + " must be a string");
    return value.get_ref<const std::string&>();
}

}  // namespace

ImageMIMENormalizationParser::ImageMIMENormalizationParser(std::string target_mime_type,
                                                           std::optional<std::set<std::string>> supported_mime_types) {
    bool known = false;
    for (auto type : SUPPORTED_TARGET_MIME_TYPES) known = known || type == target_mime_type;
    if (!known)
        throw ValueError("target_mime_type '" + target_mime_type +
                         "' is not supported. Supported target MIME types are: {'image/jpeg', 'image/png'}");
    target_format_ = text::upper(target_mime_type.substr(target_mime_type.find('/') + 1));
    if (supported_mime_types) supported_mime_types_ = std::move(*supported_mime_types);
    supported_mime_types_.insert(target_mime_type);
    target_mime_type_ = std::move(target_mime_type);
}

Value ImageMIMENormalizationParser::settings() const {
    Value types = Value::array();
    for (const auto& type : supported_mime_types_) types.push_back(type);
    return {{"target_mime_type", target_mime_type_}, {"supported_mime_types", types}};
}

std::shared_ptr<zanth_tessel::logging::Logger> ImageMIMENormalizationParser::logger() const {
    return zanth_core::LoggerManager().get_logger(class_name());
}

Value ImageMIMENormalizationParser::parse(const Value& loaded_elements, const Kwargs&) {
    auto elements = model::Element::from_list_dict(loaded_elements);
    // Each distinct content text, exactly as stored, is normalised once per call. The map holds
    // the text taken out of its item and points at the item that holds the result: a picture's
    // Base64 text may be hundreds of megabytes, so it is not copied for the map.
    std::unordered_map<std::string, const Value*> normalized_image_mapping;
    for (auto& element : elements) {
        Value* media = element.metadata.find("media");
        if (media == nullptr) {
            element.metadata.set("media", Value::array());
            continue;
        }
        if (!media->is_array()) throw TypeError("media must be a list of media items");
        for (auto& item : *media) {
            if (!item.is_object()) throw TypeError("a media item must be a mapping");
            if (!equals_text(required(item, "media_type"), "image") ||
                !equals_text(required(item, "media_content_type"), "base64"))
                continue;
            const std::string& incoming = text_of(required(item, "media_content"), "media_content");
            Value& content = item["media_content"];  // present: required() has found it
            auto known = normalized_image_mapping.find(incoming);
            if (known != normalized_image_mapping.end()) {
                content = *known->second;
                continue;
            }
            std::string normalized = _normalize_image(incoming, text_of(required(item, "media_id"), "media_id"));
            std::string taken = std::move(content.get_ref<std::string&>());
            content = std::move(normalized);
            normalized_image_mapping.emplace(std::move(taken), &content);
        }
    }
    return model::Element::to_list_dict(std::move(elements));
}

std::string ImageMIMENormalizationParser::_normalize_image(const std::string& image_base64, const std::string& media_id) {
    const std::string image_data = _decode_base64(image_base64);
    const std::string mime_type = mime::from_buffer(image_data);
    logger()->debug("Image with id " + media_id + " has mime type " + mime_type);
    if (supported_mime_types_.count(mime_type)) return image_base64;

    std::string converted_data = _safely_convert_image_with_pil(image_data);
    if (is_emf_candidate(mime_type) && converted_data == image_data) {
        converted_data = _safely_convert_emf_image_to_png_with_inkscape(image_data);
        if (target_format_ != "PNG" && converted_data != image_data)
            converted_data = _safely_convert_image_with_pil(converted_data);
    }
    if (converted_data == image_data) logger()->warning("Failed to normalize image with id " + media_id);
    return digest::base64_encode(converted_data);
}

std::string ImageMIMENormalizationParser::_decode_base64(const std::string& image_base64) {
    std::size_t comma = image_base64.find(',');
    const std::string_view text =
        comma == std::string::npos ? std::string_view(image_base64) : std::string_view(image_base64).substr(comma + 1);
    // Canonical Base64 (what the loaders write) decodes as it stands, without a cleaned copy of
    // the text first; the strict decoder gives up at the first other character.
    try {
        return digest::base64_decode(text);
    } catch (const ValueError&) {
        return digest::base64_decode_skipping(text);
    }
}

std::string ImageMIMENormalizationParser::_safely_convert_image_with_pil(const std::string& image_data) {
    try {
        logger()->debug("Trying to convert image to " + target_format_ + " using PIL");
        // The header's mode decides what the target can store; an RGBA picture goes onto white.
        const std::string header_mode = image::image_mode(image_data, kPictureName);
        const bool flatten = header_mode == "RGBA";
        const std::string mode = flatten ? "RGB" : header_mode;
        if (!image::can_save(mode, target_format_))
            throw OSError("cannot write mode " + mode + " as " + target_format_);
        image::Raster raster = image::decode(image_data, kPictureName);
        if (flatten) raster = image::flatten_on_white(raster);
        if (target_format_ == "JPEG" && (raster.mode == "RGBA" || raster.mode == "LA")) raster = without_alpha(raster);
        return target_format_ == "PNG" ? image::encode_png(raster) : image::encode_jpeg(raster);
    } catch (const std::exception& e) {
        logger()->info("Failed to convert image to " + target_format_ + " using PIL: " + e.what());
        return image_data;
    }
}

std::string ImageMIMENormalizationParser::_safely_convert_emf_image_to_png_with_inkscape(const std::string& emf_bytes) {
    try {
        logger()->debug("Trying to convert EMF to PNG using Inkscape");
        // Only real metafiles reach the child process; other unreadable data fails here.
        if (!image::is_emf(emf_bytes)) throw ValueError("the data is not an Enhanced Metafile");
        return image::convert_emf_to_png(emf_bytes);
    } catch (const std::exception& e) {
        logger()->info("Failed to convert EMF to PNG using Inkscape: " + std::string(e.what()));
        return emf_bytes;
    }
}

}  // namespace zanth_tessel::parser
