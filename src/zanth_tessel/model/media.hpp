#pragma once
// Media: one item of an element's "media" metadata list. Its media_id is the type's value, "_" and
// the first 16 hex digits of the SHA-256 of the UTF-8 content text (the Base64 text itself).
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "support/value.hpp"

namespace zanth_tessel::model {

enum class MediaType { IMAGE, AUDIO, VIDEO, YOUTUBE };
enum class MediaContentType { BASE64, URL };

std::string_view to_string(MediaType type);
std::string_view to_string(MediaContentType type);
// Exact value match ("image" -> IMAGE; "IMAGE" -> nullopt).
std::optional<MediaType> parse_media_type(std::string_view value);
std::optional<MediaContentType> parse_media_content_type(std::string_view value);
// A member stored in a Value is its string value.
inline void to_json(Value& j, MediaType type) { j = std::string(to_string(type)); }
inline void to_json(Value& j, MediaContentType type) { j = std::string(to_string(type)); }

class Media {
public:
    Media(MediaType media_type, std::string media_content, MediaContentType media_content_type,
          Value extra = Value::object());

    // Validates a mapping: ValidationError naming "Media" and each missing or invalid field.
    static Media from_dict(const Value& mapping);

    MediaType media_type;
    std::string media_content;
    MediaContentType media_content_type;
    // Extra keys in the order given.
    Value extra = Value::object();

    // Computed on every read from media_type and media_content.
    std::string media_id() const;
    // media_type, media_content, media_content_type, the extra keys, then media_id.
    Value to_dict() const;
};

}  // namespace zanth_tessel::model
