#pragma once
// HTML pages in examples/ingest: .html and .htm files, and page records (.json files whose
// element_metadata has source_type "html"), go to an HTML loader with the page's text as source
// and the file's (or the record's) metadata as element_metadata. The nested loader's tree goes
// through the nested parser before the chunker; flat elements take the flat parser by source type.
#include <cctype>
#include <cstdio>
#include <optional>
#include <string>

#include "formats/frame/text_decoding.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/text.hpp"
#include "support/value.hpp"
#include "zanth_tessel/loader/html.hpp"
#include "zanth_tessel/loader/loader_utils.hpp"
#include "zanth_tessel/parser/html.hpp"

namespace ingest {

struct HtmlLoad {
    bool used = false;    // the source went to an HTML loader
    bool nested = false;  // `elements` is the nested loader's tree
    zanth_tessel::Value elements;
};

// The charset a <meta> declares in the first 1024 bytes, or "".
inline std::string declared_charset(std::string_view bytes) {
    std::string head = zanth_tessel::text::lower(bytes.substr(0, 1024));
    for (std::size_t meta = head.find("<meta"); meta != std::string::npos; meta = head.find("<meta", meta + 5)) {
        std::size_t end = head.find('>', meta);
        std::size_t at = head.find("charset", meta);
        if (at == std::string::npos || (end != std::string::npos && at > end)) continue;
        std::size_t pos = head.find('=', at);
        if (pos == std::string::npos) continue;
        ++pos;
        while (pos < head.size() && (head[pos] == ' ' || head[pos] == '"' || head[pos] == '\'')) ++pos;
        std::size_t stop = pos;
        while (stop < head.size() && (std::isalnum(static_cast<unsigned char>(head[stop])) || head[stop] == '-' ||
                                      head[stop] == '_' || head[stop] == ':' || head[stop] == '.'))
            ++stop;
        if (stop > pos) return head.substr(pos, stop - pos);
    }
    return "";
}

// The page's text: UTF-8 (a byte-order mark dropped), else the declared charset, else windows-1252.
inline std::string decode_page(const std::string& bytes) {
    if (zanth_tessel::text::is_valid_utf8(bytes)) return bytes.rfind("\xEF\xBB\xBF", 0) == 0 ? bytes.substr(3) : bytes;
    std::string charset = declared_charset(bytes);
    if (!charset.empty()) {
        try {
            return zanth_tessel::frame::decode_text(bytes, charset);
        } catch (const std::exception&) {
            // an unknown or wrong declaration falls back to the web's default
        }
    }
    return zanth_tessel::frame::decode_text(bytes, "cp1252");
}

// A page record ({"element_metadata": {"source_type": "html", ...}, "content": ...}), or null.
inline zanth_tessel::Value read_page_record(const std::string& path) {
    zanth_tessel::Value record;
    try {
        record = zanth_tessel::json::loads(zanth_tessel::fs::read_file(path));
    } catch (const zanth_tessel::ValueError&) {
        return nullptr;
    }
    if (!record.is_object() || !record.contains("element_metadata")) return nullptr;
    const zanth_tessel::Value& meta = record["element_metadata"];
    if (!meta.is_object() || meta.value("source_type", zanth_tessel::Value()) != "html") return nullptr;
    return record;
}

// Loads `path` with an HTML loader when it is an HTML page (or `names` is one HTML loader);
// `used` false leaves the file to the ordinary loader pipeline.
inline HtmlLoad load_html(const std::string& path, const std::string& names) {
    namespace zl = zanth_tessel::loader;
    std::string name = zanth_tessel::text::strip(names);
    std::string extension = zanth_tessel::text::lower(zl::file_extension(zanth_tessel::fs::base_name(path)));
    bool is_page_file = extension == "html" || extension == "htm";
    HtmlLoad out;
    if (!name.empty() && name != "HTMLFlatLoader" && name != "HTMLNestedLoader") return out;
    zanth_tessel::Value record = extension == "json" ? read_page_record(path) : zanth_tessel::Value();
    if (name.empty() && !is_page_file && record.is_null()) return out;

    std::string content;
    zanth_tessel::Value metadata;
    if (!record.is_null()) {
        if (!record.contains("content") || !record["content"].is_string())
            throw zanth_tessel::ValueError("page record " + path + " has no \"content\" text");
        content = record["content"].get<std::string>();
        metadata = record["element_metadata"];
    } else {
        content = decode_page(zanth_tessel::fs::read_file(path));
        metadata = zl::create_base_element_metadata(path, "html").to_dict();
    }
    zanth_tessel::Kwargs kwargs;
    kwargs.set("element_metadata", metadata);
    out.used = true;
    out.nested = name == "HTMLNestedLoader";
    if (out.nested) {
        out.elements = zl::HTMLNestedLoader().load(content, nullptr, kwargs);
    } else {
        out.elements = zl::HTMLFlatLoader().load(content, nullptr, kwargs);
    }
    return out;
}

// The nested loader's tree as flat, numbered element dictionaries.
inline zanth_tessel::Value parse_nested(const zanth_tessel::Value& tree) {
    std::fprintf(stderr, "parsing the nested HTML tree with HTMLNestedParser\n");
    return zanth_tessel::parser::HTMLNestedParser().parse(tree);
}

}  // namespace ingest
