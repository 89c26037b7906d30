#pragma once
// An Office Open XML package: a zip of parts addressed by part names ("/word/document.xml"),
// linked by relationships. The zip is untrusted: every part read is capped, and so is the sum
// of everything read from one package, so a zip bomb ends in a ValueError, not in exhausted
// memory. Every error names the file.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/frame/render_budget.hpp"
#include "formats/ooxml/package_limits.hpp"
#include "formats/ooxml/xml_document.hpp"
#include "formats/ooxml/zip_library.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::ooxml {

// A part or the package went over its size limit. Readers that tolerate a damaged part never
// swallow this one.
class PackageLimitError : public ValueError {
public:
    using ValueError::ValueError;
};

// Table bounds of the readers: Word allows 63 grid columns, so a row spanning more than this is
// damaged input, and so is a table of more grid positions than this; a few bytes of XML must not
// demand a huge grid.
inline constexpr std::size_t kMaxTableColumns = 4096;
inline constexpr std::size_t kMaxTablePositions = 1'000'000;

// What a small file may make the readers produce: repeated merged-cell text and many tiny
// elements cost far more memory than their bytes in the zip. Characters count UTF-8 bytes.
// Going over one is a PackageLimitError naming the file and the part. The table-text figures
// are frame::RenderBudget's, the owner of every table producer's text bounds.
inline constexpr std::size_t kMaxTableCharacters = frame::RenderBudget::kMaxTableCharacters;  // one table, merges repeated
inline constexpr std::size_t kMaxDocumentCharacters = std::size_t{256} << 20;  // all text of one document
inline constexpr std::size_t kMaxWorkbookPositions = 8'000'000;                // XLSX grid positions, all sheets
// XLSX cell text of all sheets, merges repeated: the document bound of the tables.
inline constexpr std::size_t kMaxWorkbookCharacters = frame::RenderBudget::kMaxDocumentCharacters;

class Package;

// Counts what a reader produces against the caps above; an error names the package's file and
// `part`.
class OutputBudget {
public:
    void add_characters(std::size_t n, const Package& package, std::string_view part,
                        std::size_t cap = kMaxDocumentCharacters);
    void add_paragraph(const Package& package, std::string_view part);
    std::size_t characters() const { return characters_; }

private:
    std::size_t characters_ = 0;
    std::size_t paragraphs_ = 0;
};

struct Relationship {
    std::string id;
    std::string type;    // the full relationship type URI
    std::string target;  // as stored
    bool external = false;

    // The last segment of the type URI ("image", "header", "officeDocument", ...), which is the
    // same in the transitional and strict vocabularies.
    std::string_view kind() const;
};

// A part read piece by piece, for parts too large to hold whole (worksheets), under the same
// caps as Package::read. Keeps the package open: it must not outlive it.
class PartReader {
public:
    // Up to `size` bytes into `buffer`; 0 at the end of the part. ValueError for a damaged part,
    // PackageLimitError past a cap.
    std::size_t read(char* buffer, std::size_t size);
    const std::string& label() const { return label_; }

private:
    friend class Package;
    struct Close {
        void operator()(zip_file_t* file) const { zip_library().fclose(file); }
    };
    PartReader(class Package& package, std::string label, zip_file_t* file)
        : package_(&package), label_(std::move(label)), file_(file) {}

    class Package* package_;
    std::string label_;
    std::unique_ptr<zip_file_t, Close> file_;
    std::size_t read_ = 0;
    // The size the zip directory gives (libzip inflates to the end of the data whatever it says).
    std::optional<zip_uint64_t> declared_;
};

class Package {
public:
    // Opens the zip at `path`: FileNotFoundError when missing, ValueError when it is no zip.
    explicit Package(std::string path, PackageLimits limits = {});

    const std::string& path() const { return path_; }
    const PackageLimits& limits() const { return limits_; }

    bool has_part(std::string_view part_name) const;
    // The bytes of a part; ValueError naming the file and the part when it is missing or over
    // a limit.
    std::string read(std::string_view part_name);
    XmlDocument read_xml(std::string_view part_name);
    // The part as a stream of bytes; ValueError when it is missing or cannot be opened.
    PartReader open(std::string_view part_name);

    // The relationships of `source_part` ("/" for the package's own), in stored order; empty
    // when the part has none.
    const std::vector<Relationship>& relationships(std::string_view source_part);
    // The relationship `id` of `source_part`, or null.
    const Relationship* relationship(std::string_view source_part, std::string_view id);
    // The part name a relative target of `source_part` points to.
    static std::string resolve(std::string_view source_part, std::string_view target);
    // The target part of the first package relationship of `kind` ("officeDocument"), or
    // ValueError when there is none.
    std::string main_part(std::string_view kind);

    // "<file>: <part>" for error messages.
    std::string label(std::string_view part_name) const;

private:
    friend class PartReader;
    // Counts `n` more bytes of `reader`'s part against the caps.
    void count(const PartReader& reader, std::size_t n);

    struct Discard {
        void operator()(zip_t* zip) const { zip_library().discard(zip); }
    };
    std::optional<zip_uint64_t> locate(std::string_view part_name) const;

    std::string path_;
    PackageLimits limits_;
    std::unique_ptr<zip_t, Discard> zip_;
    std::map<std::string, zip_uint64_t, std::less<>> entries_;        // entry name -> index
    std::map<std::string, zip_uint64_t, std::less<>> folded_entries_; // lower-cased name -> index
    std::map<std::string, std::vector<Relationship>, std::less<>> rels_;
    std::size_t total_read_ = 0;
};

}  // namespace zanth_tessel::ooxml
