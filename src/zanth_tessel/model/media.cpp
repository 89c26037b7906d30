/*
 * Validates media items, gives them an identifier derived from their content and writes them back
 * as dictionaries. from_dict() checks the required fields, sets aside the remaining keys as extra
 * and builds the record; to_dict() puts both together again and adds the identifier. The enum
 * conversions on both ways use the same two string tables.
 */
#include "zanth_tessel/model/media.hpp"

#include "support/digest.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::model {
namespace {

// Both tables follow the order of their enums, since the enum value is the index: VIDEO is 2 and
// reads "video".
constexpr std::array<std::string_view, 4> kMediaTypes = {"image", "audio", "video", "youtube"};
constexpr std::array<std::string_view, 2> kContentTypes = {"base64", "url"};

}  // namespace

std::string_view to_string(MediaType type) { return kMediaTypes[static_cast<std::size_t>(type)]; }

std::string_view to_string(MediaContentType type) { return kContentTypes[static_cast<std::size_t>(type)]; }

std::optional<MediaType> parse_media_type(std::string_view value) {
    for (std::size_t i = 0; i < kMediaTypes.size(); ++i)
        if (kMediaTypes[i] == value) return static_cast<MediaType>(i);
    return std::nullopt;
}

std::optional<MediaContentType> parse_media_content_type(std::string_view value) {
    for (std::size_t i = 0; i < kContentTypes.size(); ++i)
        if (kContentTypes[i] == value) return static_cast<MediaContentType>(i);
    return std::nullopt;
}

// An extra_ that is not an object, such as null, becomes an empty object, so that to_dict() can
// iterate it by key.
Media::Media(MediaType media_type_, std::string media_content_, MediaContentType media_content_type_, Value extra_)
    : media_type(media_type_),
      media_content(std::move(media_content_)),
      media_content_type(media_content_type_),
      extra(extra_.is_object() ? std::move(extra_) : Value::object()) {}

Media Media::from_dict(const Value& mapping) {
    if (!mapping.is_object()) throw ValidationError("validation error for Media\ninput should be a valid mapping");
    // Problems are collected over all three fields, so a single error reports them together.
    std::string problems;
    std::optional<MediaType> type;
    std::optional<MediaContentType> content_type;
    // The string check comes before get<std::string>(), so a number is reported as a problem here
    // instead of raising a type error. The parsed value is assigned inside the condition.
    auto type_it = mapping.find("media_type");
    if (type_it == mapping.end()) problems += "\nmedia_type: field required";
    else if (!type_it->is_string() || !(type = parse_media_type(type_it->get<std::string>())))
        problems += "\nmedia_type: input should be 'image', 'audio', 'video' or 'youtube'";
    auto content_it = mapping.find("media_content");
    if (content_it == mapping.end()) problems += "\nmedia_content: field required";
    else if (!content_it->is_string()) problems += "\nmedia_content: input should be a valid string";
    auto content_type_it = mapping.find("media_content_type");
    if (content_type_it == mapping.end()) problems += "\nmedia_content_type: field required";
    else if (!content_type_it->is_string() ||
             !(content_type = parse_media_content_type(content_type_it->get<std::string>())))
        problems += "\nmedia_content_type: input should be 'base64' or 'url'";
    if (!problems.empty()) throw ValidationError("validation error for Media" + problems);

    Value extra = Value::object();
    for (auto it = mapping.begin(); it != mapping.end(); ++it) {
        const std::string& key = it.key();
        // media_id is computed, never taken from input.
        if (key != "media_type" && key != "media_content" && key != "media_content_type" && key != "media_id")
            extra[key] = it.value();
    }
    // Both optionals are filled by now: a field that is missing or fails to parse adds a problem,
    // and that throws above.
    return Media(*type, content_it->get<std::string>(), *content_type, std::move(extra));
}

// For an image the result is "image_" plus 16 digits, 22 characters. Equal content of the same
// type gives the same id, whatever the content type or extra keys.
std::string Media::media_id() const {
    return std::string(to_string(media_type)) + "_" + digest::sha256_hex(media_content).substr(0, 16);
}

Value Media::to_dict() const {
    Value out = Value::object();
    out["media_type"] = to_string(media_type);
    out["media_content"] = media_content;
    out["media_content_type"] = to_string(media_content_type);
    for (auto it = extra.begin(); it != extra.end(); ++it) out[it.key()] = it.value();
    // Written after the extra keys, so the computed id wins over a "media_id" that was put into
    // extra directly.
    out["media_id"] = media_id();
    return out;
}

}  // namespace zanth_tessel::model
