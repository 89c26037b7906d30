/*
 * Builds small Word, PowerPoint and Excel packages as lists of named parts, writes such lists as
 * zip files, and alters the bytes of finished archives. The package functions wrap the caller's
 * XML fragments in the content types, relationships and main part that a package needs, with
 * rels() making the relationship parts. The two functions that alter an archive find the entry
 * through central_record() and change its central record and its local header alike, since a zip
 * states names and sizes in both. Text is inserted without escaping, so callers must pass
 * well-formed XML.
 */
#include "common/ooxml_builder.hpp"

#include <zip.h>

#include <cstdint>
#include <stdexcept>

namespace zt_test {

namespace {

constexpr const char* kRelTypeBase = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Types are given by extension alone, so each .xml part is plain application/xml and its role
// shows only in the relationship that points to it.
std::string content_types() {
    return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
<Default Extension="xml" ContentType="application/xml"/>
<Default Extension="png" ContentType="image/png"/>
</Types>)";
}

std::string package_rels(std::string_view main) {
    return rels({{"rId1", "officeDocument", std::string(main)}});
}

}  // namespace

void write_zip(const std::string& path, const Parts& parts) {
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip) throw std::runtime_error("cannot create " + path);
    for (const auto& [name, content] : parts) {
        // The final 0 leaves the buffer with the caller: libzip reads it later and does not free
        // it.
        zip_source_t* src = zip_source_buffer(zip, content.data(), content.size(), 0);
        // With ZIP_FL_OVERWRITE a later part replaces an earlier one of the same name, so a
        // package's `extra` parts can override the built-in ones.
        if (!src || zip_file_add(zip, name.c_str(), src, ZIP_FL_OVERWRITE) < 0) {
            // The archive takes over the source only when the add succeeds; after a failure it
            // must be freed here.
            if (src) zip_source_free(src);
            zip_discard(zip);
            throw std::runtime_error("cannot add " + name);
        }
    }
    // The buffers must live until the archive is written, which zip_close does.
    if (zip_close(zip) != 0) {
        // A failed zip_close leaves the archive open, so it still has to be discarded.
        zip_discard(zip);
        throw std::runtime_error("cannot write " + path);
    }
}

namespace {

// Reads a little-endian number from its highest byte down: bytes 34 12 (hex) with width 2 give
// 0x1234. The cast keeps bytes above 0x7F from being sign-extended.
std::uint32_t little(const std::string& bytes, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

void put_little(std::string& bytes, std::size_t at, int width, std::uint32_t value) {
    for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Where the central directory's record of `entry` starts.
std::size_t central_record(const std::string& archive, const std::string& entry) {
    // The end record is 22 bytes when the archive has no comment, which this relies on. It holds
    // the directory's size at 12 and its offset at 16.
    const std::size_t end = archive.size() - 22;
    if (archive.compare(end, 4, "PK\x05\x06") != 0) throw std::runtime_error("no end record at the archive's end");
    const std::uint32_t directory_size = little(archive, end + 12, 4);
    const std::uint32_t directory_at = little(archive, end + 16, 4);
    for (std::size_t at = directory_at; at < directory_at + directory_size;) {
        const std::uint32_t name_size = little(archive, at + 28, 2);
        if (name_size == entry.size() && archive.compare(at + 46, name_size, entry) == 0) return at;
        // A record is 46 fixed bytes, then name, extra field and comment: with a 19-byte name and
        // neither of the others, the next one starts 65 bytes on.
        at += 46 + name_size + little(archive, at + 30, 2) + little(archive, at + 32, 2);
    }
    throw std::runtime_error("no entry " + entry);
}

}  // namespace

// Makes the entry's compressed size reach up to the central directory, so that its data claims the
// entries stored after it. With data at 100 and the directory at 900, both headers say 800. No
// bytes move, so the offsets stay valid.
std::string with_overlapping_entry(std::string archive, const std::string& entry) {
    const std::size_t at = central_record(archive, entry);
    const std::uint32_t directory_at = little(archive, archive.size() - 22 + 16, 4);
    const std::uint32_t header = little(archive, at + 42, 4);
    // The name and extra lengths come from the local header, as its extra field may differ in
    // length from the central one.
    const std::uint32_t data = header + 30 + little(archive, header + 26, 2) + little(archive, header + 28, 2);
    put_little(archive, at + 20, 4, directory_at - data);
    put_little(archive, header + 18, 4, directory_at - data);
    return archive;
}

// Equal lengths keep each offset in the archive valid. Renaming to a name already present gives
// two entries of one name, which write_zip() cannot produce.
std::string with_renamed_entry(std::string archive, const std::string& from, const std::string& to) {
    if (from.size() != to.size()) throw std::runtime_error("entry names of different lengths");
    const std::size_t at = central_record(archive, from);
    const std::uint32_t header = little(archive, at + 42, 4);
    archive.replace(at + 46, from.size(), to);
    archive.replace(header + 30, from.size(), to);
    return archive;
}

// Each entry is {id, type, target} and must have all three. The type is the last word of the URI:
// "styles" is appended to kRelTypeBase.
std::string rels(const std::vector<std::vector<std::string>>& entries) {
    std::string out = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    for (const auto& e : entries) {
        // rfind at position 0 is a prefix test, so "http" covers https too. Targets such as
        // "media/image1.png" stay internal.
        bool external = e[2].rfind("http", 0) == 0 || e[2].rfind("mailto:", 0) == 0;
        out += "<Relationship Id=\"" + e[0] + "\" Type=\"" + kRelTypeBase + e[1] + "\" Target=\"" + e[2] + "\"" +
               (external ? " TargetMode=\"External\"" : "") + "/>";
    }
    return out + "</Relationships>";
}

std::string docx_document(std::string_view body) {
    return std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"
 xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"
 xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"
 xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"
 xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"
 xmlns:v="urn:schemas-microsoft-com:vml"><w:body>)") +
           std::string(body) + "</w:body></w:document>";
}

// `tag` is the root element's local name without its prefix, for example "hdr", and is used to
// open and close it.
std::string docx_margin(std::string_view tag, std::string_view inner) {
    return std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:)") + std::string(tag) +
           R"( xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"
 xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"
 xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main">)" +
           std::string(inner) + "</w:" + std::string(tag) + ">";
}

// A non-empty `styles` replaces the whole default styles part, so it must be a complete XML
// document. A part in `extra` is linked from the document only if `document_rels` names it.
Parts docx_package(std::string_view body, const std::vector<std::vector<std::string>>& document_rels, Parts extra,
                   std::string_view styles) {
    std::string styles_part = styles.empty() ? std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">
<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style>
<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/></w:style>
<w:style w:type="paragraph" w:styleId="Title"><w:name w:val="Title"/></w:style>
<w:style w:type="paragraph" w:styleId="Header"><w:name w:val="header"/></w:style>
<w:style w:type="character" w:styleId="Strong"><w:name w:val="Strong"/></w:style>
</w:styles>)")
                                             : std::string(styles);
    auto all_rels = document_rels;
    // A high id, to stay clear of the caller's; `document_rels` must not use rId900 itself.
    all_rels.push_back({"rId900", "styles", "styles.xml"});
    Parts parts{{"[Content_Types].xml", content_types()},
                {"_rels/.rels", package_rels("word/document.xml")},
                {"word/document.xml", docx_document(body)},
                {"word/_rels/document.xml.rels", rels(all_rels)},
                {"word/styles.xml", styles_part}};
    for (auto& part : extra) parts.push_back(std::move(part));
    return parts;
}

Parts pptx_package(const std::vector<Slide>& slides, Parts extra) {
    std::string ids, pres_rels_entries;
    std::vector<std::vector<std::string>> pres_rels;
    Parts parts{{"[Content_Types].xml", content_types()}, {"_rels/.rels", package_rels("ppt/presentation.xml")}};
    for (std::size_t i = 0; i < slides.size(); ++i) {
        std::string n = std::to_string(i + 1);
        // Slide ids start at 256, the lowest the format allows. The second slide gets id 257 and
        // rId2, which the relationship added next ties to slides/slide2.xml.
        ids += "<p:sldId id=\"" + std::to_string(256 + i) + "\" r:id=\"rId" + n + "\"/>";
        pres_rels.push_back({"rId" + n, "slide", "slides/slide" + n + ".xml"});
        std::string show = slides[i].show.empty() ? "" : " show=\"" + slides[i].show + "\"";
        parts.push_back({"ppt/slides/slide" + n + ".xml",
                         R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<p:sld xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"
 xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"
 xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"
 xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart")" +
                             show + "><p:cSld><p:spTree>" + slides[i].shapes + "</p:spTree></p:cSld></p:sld>"});
        if (!slides[i].rels.empty()) parts.push_back({"ppt/slides/_rels/slide" + n + ".xml.rels", rels(slides[i].rels)});
    }
    // Added after the loop because the slide id list is complete only then.
    parts.push_back({"ppt/presentation.xml",
                     R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<p:presentation xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"
 xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"
 xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"><p:sldIdLst>)" +
                         ids + "</p:sldIdLst></p:presentation>"});
    parts.push_back({"ppt/_rels/presentation.xml.rels", rels(pres_rels)});
    for (auto& part : extra) parts.push_back(std::move(part));
    return parts;
}

Parts xlsx_package(const std::vector<Sheet>& sheets, std::string_view shared_strings, std::string_view styles,
                   std::string_view workbook_pr) {
    // Starts with a space so that it can follow an element name directly.
    const std::string ns = R"( xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
    Parts parts{{"[Content_Types].xml", content_types()}, {"_rels/.rels", package_rels("xl/workbook.xml")}};
    std::vector<std::vector<std::string>> wb_rels;
    std::string list;
    // Worksheets and chart sheets share one numbering: a chart sheet in second place is
    // chartsheets/sheet2.xml, and the worksheet after it worksheets/sheet3.xml.
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        std::string n = std::to_string(i + 1);
        std::string state = sheets[i].state.empty() ? "" : " state=\"" + sheets[i].state + "\"";
        list += "<sheet name=\"" + sheets[i].name + "\" sheetId=\"" + n + "\"" + state + " r:id=\"rId" + n + "\"/>";
        // A chart sheet is written as an empty root element; its `data` and `after` are not used.
        if (sheets[i].chartsheet) {
            wb_rels.push_back({"rId" + n, "chartsheet", "chartsheets/sheet" + n + ".xml"});
            parts.push_back({"xl/chartsheets/sheet" + n + ".xml", "<chartsheet" + ns + "/>"});
        } else {
            wb_rels.push_back({"rId" + n, "worksheet", "worksheets/sheet" + n + ".xml"});
            parts.push_back({"xl/worksheets/sheet" + n + ".xml",
                             "<worksheet" + ns + "><sheetData>" + sheets[i].data + "</sheetData>" + sheets[i].after +
                                 "</worksheet>"});
        }
    }
    // The fixed ids rId100 and rId101 stay clear of the sheets' own as long as there are fewer
    // than 100 sheets. An empty argument leaves out the part and its relationship together.
    if (!shared_strings.empty()) {
        wb_rels.push_back({"rId100", "sharedStrings", "sharedStrings.xml"});
        parts.push_back({"xl/sharedStrings.xml", "<sst" + ns + ">" + std::string(shared_strings) + "</sst>"});
    }
    if (!styles.empty()) {
        wb_rels.push_back({"rId101", "styles", "styles.xml"});
        parts.push_back({"xl/styles.xml", "<styleSheet" + ns + ">" + std::string(styles) + "</styleSheet>"});
    }
    // `workbook_pr` is placed as whole elements ahead of the sheet list.
    parts.push_back({"xl/workbook.xml", "<workbook" + ns + ">" + std::string(workbook_pr) + "<sheets>" + list +
                                            "</sheets></workbook>"});
    parts.push_back({"xl/_rels/workbook.xml.rels", rels(wb_rels)});
    return parts;
}

}  // namespace zt_test
