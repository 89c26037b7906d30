#pragma once
// Namespace URIs of the Office Open XML vocabularies we read. Elements and attributes are matched
// by these URIs, never by the prefix a producer happened to choose.
#include <string_view>

namespace zanth_tessel::ooxml::ns {

inline constexpr std::string_view CONTENT_TYPES = "http://schemas.openxmlformats.org/package/2006/content-types";
inline constexpr std::string_view PACKAGE_RELS = "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr std::string_view R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr std::string_view A = "http://schemas.openxmlformats.org/drawingml/2006/main";
inline constexpr std::string_view P = "http://schemas.openxmlformats.org/presentationml/2006/main";
inline constexpr std::string_view C = "http://schemas.openxmlformats.org/drawingml/2006/chart";
inline constexpr std::string_view S = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr std::string_view VML = "urn:schemas-microsoft-com:vml";

// Graphic-data kinds of a graphic frame (a:graphicData/@uri).
inline constexpr std::string_view TABLE_URI = "http://schemas.openxmlformats.org/drawingml/2006/table";
inline constexpr std::string_view CHART_URI = "http://schemas.openxmlformats.org/drawingml/2006/chart";

}  // namespace zanth_tessel::ooxml::ns
