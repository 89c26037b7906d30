#pragma once
// Names shared by the caption generators and the image-to-caption converters: each request name
// is both an element-metadata key and a keyword of convert().
#include <string_view>

namespace zanth_multimodal {

struct CaptionConstants {
    static constexpr std::string_view IMAGE_ONE_LINER = "image_one_liner";
    static constexpr std::string_view IMAGE_DESCRIPTION = "image_description";
    static constexpr std::string_view DOMAIN_KNOWLEDGE = "domain_knowledge";
    static constexpr std::string_view NUMBER_OF_CAPTIONS = "number_of_captions";
    static constexpr std::string_view ATTACHMENTS_CONTEXT = "attachments_context";
    static constexpr int DEFAULT_NUMBER_OF_CAPTIONS = 5;
};

struct ImageToTextConstants {
    // Sent for a request value that is not given.
    static constexpr std::string_view NOT_GIVEN = "Not given";
};

}  // namespace zanth_multimodal
