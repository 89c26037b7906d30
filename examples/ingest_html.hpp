#pragma once
// HTML pages in examples/ingest: .html and .htm files, and page records (.json files whose
// element_metadata has source_type "html"), go to an HTML loader with the page's text as source
// and the file's (or the record's) metadata as element_metadata. The nested loader's tree goes
// through the nested parser before the chunker; flat elements take the flat parser by source type.
#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "formats/text/text_decoding.hpp"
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
    std::string record_source;  // a page record's page URL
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

// Whether `charset` is one of the ISO-2022 encodings, which switch character sets by escape
// sequences in 7-bit bytes: such text is valid UTF-8 (and ASCII) byte for byte, so only the
// declaration tells it apart.
inline bool is_escape_charset(std::string_view charset) {
    return charset.rfind("iso-2022", 0) == 0 || charset.rfind("iso2022", 0) == 0 || charset.rfind("csiso2022", 0) == 0;
}

// The page's text: by its byte-order mark (UTF-8, UTF-16 or UTF-32), else by a declared ISO-2022
// charset when the bytes hold its escapes, else UTF-8 when it is valid, else the declared charset,
// else windows-1252.
inline std::string decode_page(const std::string& bytes) {
    auto starts = [&](std::string_view mark) { return bytes.compare(0, mark.size(), mark) == 0; };
    using namespace std::string_view_literals;
    // UTF-32's marks first: UTF-16LE's is a prefix of UTF-32LE's.
    if (starts("\xFF\xFE\x00\x00"sv) || starts("\x00\x00\xFE\xFF"sv))
        return zanth_tessel::text::decode_text(bytes, "utf-32");
    if (starts("\xFF\xFE"sv) || starts("\xFE\xFF"sv)) return zanth_tessel::text::decode_text(bytes, "utf-16");
    std::string charset = declared_charset(bytes);
    if (is_escape_charset(charset) && bytes.find('\x1b') != std::string::npos) {
        try {
            return zanth_tessel::text::decode_text(bytes, charset);
        } catch (const std::exception&) {
            // escapes the charset does not know: read on as below
        }
    }
    if (zanth_tessel::text::is_valid_utf8(bytes)) return starts("\xEF\xBB\xBF"sv) ? bytes.substr(3) : bytes;
    if (!charset.empty()) {
        try {
            return zanth_tessel::text::decode_text(bytes, charset);
        } catch (const std::exception&) {
            // an unknown or wrong declaration falls back to the web's default
        }
    }
    return zanth_tessel::text::decode_text(bytes, "cp1252");
}

// Whether a parsed JSON file is a page record ({"element_metadata": {"source_type": "html", ...},
// "content": ...}).
inline bool is_page_record(const zanth_tessel::Value& record) {
    if (!record.is_object() || !record.contains("element_metadata")) return false;
    const zanth_tessel::Value& meta = record["element_metadata"];
    return meta.is_object() && meta.value("source_type", zanth_tessel::Value()) == "html";
}

// The parsed JSON file at `path`, or null when it is not JSON (the file is a regular one: checked
// before).
inline zanth_tessel::Value read_json_file(const std::string& path) {
    try {
        return zanth_tessel::json::loads(zanth_tessel::fs::read_file(path));
    } catch (const zanth_tessel::ValueError&) {
        return nullptr;
    }
}

// The HTML loaders, made once and used for every page.
struct HtmlLoaders {
    zanth_tessel::loader::HTMLFlatLoader flat;
    zanth_tessel::loader::HTMLNestedLoader nested;
};

// Loads `path` with an HTML loader when it is an HTML page or a page record (or `names` is one
// HTML loader); `used` false leaves the file to the ordinary loader pipeline. `json` is the file's
// parsed content when the caller has read it already (a .json file is parsed once), else null;
// `original_source`, when not empty, is what a page file's elements name as their source (the URL
// it was downloaded from).
inline HtmlLoad load_html(const std::string& path, const std::string& names, HtmlLoaders& loaders,
                          zanth_tessel::Value json = nullptr, const std::string& original_source = "") {
    namespace zl = zanth_tessel::loader;
    std::string name = zanth_tessel::text::strip(names);
    std::string extension = zanth_tessel::text::lower(zl::file_extension(zanth_tessel::fs::base_name(path)));
    bool is_page_file = extension == "html" || extension == "htm";
    HtmlLoad out;
    if (!name.empty() && name != "HTMLFlatLoader" && name != "HTMLNestedLoader") return out;
    if (extension == "json" && json.is_null()) json = read_json_file(path);
    bool record = is_page_record(json);
    if (name.empty() && !is_page_file && !record) return out;

    std::string content;
    zanth_tessel::Value metadata;
    if (record) {
        if (!json.contains("content") || !json["content"].is_string())
            throw zanth_tessel::ValueError("page record " + path + " has no \"content\" text");
        content = json["content"].get<std::string>();
        metadata = json["element_metadata"];
        if (metadata.contains("source") && metadata["source"].is_string())
            out.record_source = metadata["source"].get<std::string>();
    } else {
        content = decode_page(zanth_tessel::fs::read_file(path));
        metadata = zl::create_base_element_metadata(original_source.empty() ? path : original_source, "html").to_dict();
    }
    if (zanth_tessel::text::strip(content).empty())
        throw zanth_tessel::ValueError("the page " + path + " is empty, so there is nothing to load");
    zanth_tessel::Kwargs kwargs;
    kwargs.set("element_metadata", metadata);
    out.used = true;
    out.nested = name == "HTMLNestedLoader";
    out.elements = out.nested ? loaders.nested.load(content, nullptr, kwargs) : loaders.flat.load(content, nullptr, kwargs);
    return out;
}

// The nested loader's tree as flat, numbered element dictionaries.
inline zanth_tessel::Value parse_nested(const zanth_tessel::Value& tree) {
    std::fprintf(stderr, "parsing the nested HTML tree with HTMLNestedParser\n");
    return zanth_tessel::parser::HTMLNestedParser().parse(tree);
}

}  // namespace ingest
