/*
 * Declares the loader types with their string conversions, so that code can pass an enum member
 * while a Value stores its text.
 */
#pragma once
#include <array>
#include <optional>
#include <string_view>

#include "support/value.hpp"

namespace zanth_tessel::model {

// The members' numeric values index the string table behind to_string(), so a new member needs its
// string at the same position there.
enum class LoaderType {
    AUDIO_LOADER, CSV_LOADER, DOCX_LOADER, GOOGLE_DOCS_LOADER, HTML_LOADER, IMAGE_LOADER,
    JSON_ELEMENTS_LOADER, PDF_LOADER, PPTX_LOADER, TXT_LOADER, VIDEO_LOADER, XLSX_LOADER,
    UNCATEGORIZED, KEY
};

namespace loader_type {
inline constexpr std::string_view LOADER_TYPE_KEY = "loader_type";
// Lists the members in declaration order, KEY included; its size of 14 has to grow with the enum.
inline constexpr std::array<LoaderType, 14> MEMBERS = {
    LoaderType::AUDIO_LOADER, LoaderType::CSV_LOADER,   LoaderType::DOCX_LOADER,
    LoaderType::GOOGLE_DOCS_LOADER, LoaderType::HTML_LOADER, LoaderType::IMAGE_LOADER,
    LoaderType::JSON_ELEMENTS_LOADER, LoaderType::PDF_LOADER, LoaderType::PPTX_LOADER,
    LoaderType::TXT_LOADER, LoaderType::VIDEO_LOADER, LoaderType::XLSX_LOADER,
    LoaderType::UNCATEGORIZED, LoaderType::KEY};
}  // namespace loader_type

std::string_view to_string(LoaderType type);
std::optional<LoaderType> parse_loader_type(std::string_view value);
// A member stored in a Value is its string value.
inline void to_json(Value& j, LoaderType type) { j = std::string(to_string(type)); }

}  // namespace zanth_tessel::model
