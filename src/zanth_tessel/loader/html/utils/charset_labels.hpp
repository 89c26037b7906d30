#pragma once
// The charset labels a web page may declare, each with the codec browsers read it by.
#include <optional>
#include <string_view>

namespace zanth_tessel::loader {

class CharsetLabels {
public:
    struct Encoding {
        std::string_view name;   // the encoding's own name ("windows-1252", "EUC-KR", ...)
        std::string_view codec;  // the iconv codec that reads it as browsers do; "" for "replacement"
    };
    // The encoding a label names (ASCII case and surrounding blanks ignored), or nothing for a label
    // browsers do not know. The "replacement" encoding names charsets browsers refuse to read
    // (ISO-2022-KR, ISO-2022-CN, HZ): their bytes can hide markup from a filter.
    static std::optional<Encoding> find(std::string_view label);
};

}  // namespace zanth_tessel::loader
