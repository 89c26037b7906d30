/*
 * Declares the parser types with their string conversions, so that code can pass an enum member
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
enum class ParserType {
    AUDIO_PARSER, CSV_PARSER, DOCX_PARSER, GOOGLE_DOCS_PARSER, HTML_PARSER, IMAGE_PARSER,
    PDF_PARSER, PPTX_PARSER, TXT_PARSER, VIDEO_PARSER, XLSX_PARSER, UNCATEGORIZED, KEY
};

namespace parser_type {
inline constexpr std::string_view PARSER_TYPE_KEY = "parser_type";
// Lists the members in declaration order, KEY included; its size of 13 has to grow with the enum.
inline constexpr std::array<ParserType, 13> MEMBERS = {
    ParserType::AUDIO_PARSER, ParserType::CSV_PARSER, ParserType::DOCX_PARSER,
    ParserType::GOOGLE_DOCS_PARSER, ParserType::HTML_PARSER, ParserType::IMAGE_PARSER,
    ParserType::PDF_PARSER, ParserType::PPTX_PARSER, ParserType::TXT_PARSER,
    ParserType::VIDEO_PARSER, ParserType::XLSX_PARSER, ParserType::UNCATEGORIZED, ParserType::KEY};
}  // namespace parser_type

std::string_view to_string(ParserType type);
std::optional<ParserType> parse_parser_type(std::string_view value);
// A member stored in a Value is its string value.
inline void to_json(Value& j, ParserType type) { j = std::string(to_string(type)); }

}  // namespace zanth_tessel::model
