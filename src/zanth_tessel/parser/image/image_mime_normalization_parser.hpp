#pragma once
// ImageMIMENormalizationParser: Base64 image media of a type outside the accepted set are
// re-encoded to the target type (PNG or JPEG); Enhanced Metafiles go through Inkscape first. A
// picture that cannot be converted keeps its decoded bytes, with a warning; nothing is dropped.
#include <array>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "zanth_tessel/parser/base_parser.hpp"

namespace zanth_tessel::logging {
class Logger;
}

namespace zanth_tessel::parser {

namespace image_mime_normalization_parser {
inline constexpr std::array<std::string_view, 2> SUPPORTED_TARGET_MIME_TYPES = {"image/jpeg", "image/png"};
}  // namespace image_mime_normalization_parser

class ImageMIMENormalizationParser : public BaseParser {
public:
    // ValueError for a target outside SUPPORTED_TARGET_MIME_TYPES. The accepted set is the given
    // set (if any) plus the target.
    explicit ImageMIMENormalizationParser(std::string target_mime_type = "image/png",
                                          std::optional<std::set<std::string>> supported_mime_types = std::nullopt);

    // Keyword options are ignored. Every returned element carries a `media` list.
    Value parse(const Value& loaded_elements, const Kwargs& kwargs = {}) override;
    Value settings() const override;

    const std::string& target_mime_type() const { return target_mime_type_; }
    const std::string& target_format() const { return target_format_; }
    const std::set<std::string>& supported_mime_types() const { return supported_mime_types_; }

protected:
    // The steps, in calling order; a derived class may replace one.
    virtual std::string _normalize_image(const std::string& image_base64, const std::string& media_id);
    virtual std::string _decode_base64(const std::string& image_base64);
    virtual std::string _safely_convert_image_with_pil(const std::string& image_data);
    virtual std::string _safely_convert_emf_image_to_png_with_inkscape(const std::string& emf_bytes);

    // The logger named after the instance's class.
    std::shared_ptr<zanth_tessel::logging::Logger> logger() const;

private:
    std::string target_mime_type_;
    std::string target_format_;
    std::set<std::string> supported_mime_types_;
};

}  // namespace zanth_tessel::parser
