/*
 * Checks the helpers that work on a loader's source string and on table grids, mostly through
 * tables of inputs and expected results. The extension is cut out of the string as plain text, and
 * validation compares that same text without regard to case. Metadata creation does consult the
 * file system, to choose between a base name and the string as given, so those tests create real
 * files. Grid trimming is independent of the rest.
 */
#include "zanth_tessel/loader/loader_utils.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "common/temp_dir.hpp"
#include "zanth_tessel/loader/exception.hpp"

namespace zanth_tessel::loader {
namespace {

using Grid = std::vector<std::vector<std::string>>;

// The whole string is searched for its last dot, with no notion of folders or queries. In
// "/data/set.old/report" that dot sits in the folder name, so "old/report" comes back, and a
// string without a dot is returned whole.
TEST(FileExtension, IsTheTextAfterTheLastDot) {
    EXPECT_EQ(file_extension("report.tar.gz"), "gz");
    EXPECT_EQ(file_extension("README"), "README");
    EXPECT_EQ(file_extension("/data/set.old/report"), "old/report");
    EXPECT_EQ(file_extension(".pdf"), "pdf");
    EXPECT_EQ(file_extension("file."), "");
    EXPECT_EQ(file_extension("https://x/file.pdf?raw=1"), "pdf?raw=1");
}

TEST(ValidateFileExtension, AcceptsAndRejectsByUpperCasedExtension) {
    // "pdf" is accepted although it has no dot, because a name without one counts as its own
    // extension. A query string stays attached, so "pdf?raw=1" is refused.
    struct Case {
        const char* source;
        bool accepted;
        const char* reported;
    } cases[] = {
        {"a.pdf", true, ""},      {"a.PDF", true, ""},          {"a.Pdf", true, ""},
        {"pdf", true, ""},        {".pdf", true, ""},           {"a.pdfx", false, "pdfx"},
        {"README", false, "README"}, {"/data/set.old/report", false, "old/report"},
        {"a.", false, ""},        {"x/file.pdf?raw=1", false, "pdf?raw=1"}, {"a.DOCX", false, "DOCX"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        if (c.accepted) {
            EXPECT_NO_THROW(validate_file_extension(c.source, "PDF", "PDF Miner Loader"));
            continue;
        }
        try {
            validate_file_extension(c.source, "PDF", "PDF Miner Loader");
            ADD_FAILURE() << "accepted";
        } catch (const UnsupportedFileExtensionError& e) {
            // Comparing with a message built from the expected extension shows that the error
            // reports it in its original case: "pdfx" stays lower case although matching ignores
            // case.
            EXPECT_EQ(e.message(), UnsupportedFileExtensionError(c.reported, "PDF Miner Loader").message());
        }
    }
}

TEST(ValidateFileExtension, ListsAndLeadingDots) {
    std::vector<std::string> variants = {"csv", "tsv", "psv", "ssv"};
    // Here the expected list is lower case and the name upper case, the reverse of "a.pdf" against
    // "PDF", so both sides have to be folded before they are compared.
    EXPECT_NO_THROW(validate_file_extension("data.TSV", variants, "Pandas Loader"));
    EXPECT_THROW(validate_file_extension("data.txt", variants, "Pandas Loader"), UnsupportedFileExtensionError);
    // An empty list accepts nothing; it doesn't mean "no restriction".
    EXPECT_THROW(validate_file_extension("data.csv", std::vector<std::string>{}, "X"), UnsupportedFileExtensionError);
    // An expected extension written with its dot never matches.
    EXPECT_THROW(validate_file_extension("a.pdf", ".pdf", "X"), UnsupportedFileExtensionError);
    // The guard looks at the name only: a missing file passes.
    EXPECT_NO_THROW(validate_file_extension("/no/such/dir/a.csv", variants, "Pandas Loader"));
}

TEST(CreateBaseElementMetadata, ExistingFilesAreRecordedByBaseName) {
    zt_test::TempDir dir;
    std::string file = dir.write("report.pdf", "x");
    // The link is recorded under its own name, so the path must not be resolved to its target
    // first.
    std::filesystem::create_symlink(file, dir.file("link.pdf"));
    struct Case {
        std::string source;
        std::string recorded;
    } cases[] = {
        {file, "report.pdf"},
        {dir.file("link.pdf"), "link.pdf"},
        {dir.file("missing.pdf"), dir.file("missing.pdf")},
        {dir.str(), dir.str()},
        {"https://example.com/a.pdf", "https://example.com/a.pdf"},
        {"", ""},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    // Only a path to an existing file is shortened. A folder, a missing file, a URL and an empty
    // string are recorded as given, and so is a name with a NUL inside, which needs the explicit
    // length 3 to get past the end of the literal.
    for (const auto& c : cases) {
        auto metadata = create_base_element_metadata(c.source, "pdf");
        EXPECT_EQ(metadata.source(), c.recorded);
        EXPECT_EQ(metadata.source_type(), "pdf");
        // The clock decides the text, so only its length is checked.
        EXPECT_EQ(metadata.loaded_datetime().size(), 19u);
        Value keys = Value::array();
        // Kept in a named variable so that the object outlives the loop over its items.
        Value dict = metadata.to_dict();
        for (const auto& [key, value] : dict.items()) keys.push_back(key);
        // Arrays compare in order, so this fixes the sequence of the keys as well as their names.
        EXPECT_EQ(keys, Value::parse(R"(["source", "source_type", "loaded_datetime"])"));
    }
}

TEST(CreateBaseElementMetadata, RelativePathsResolveAgainstTheWorkingDirectory) {
    zt_test::TempDir dir;
    dir.write("notes.txt", "x");
    // The working directory belongs to the whole process, so it is saved here and put back before
    // the check; later tests and the removal of the temporary folder then don't run from inside
    // it.
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    auto metadata = create_base_element_metadata("./notes.txt", "txt");
    std::filesystem::current_path(previous);
    EXPECT_EQ(metadata.source(), "notes.txt");
}

// A missing, empty or null override falls back to the source. A value of another type is an error
// and isn't converted to text.
TEST(MetadataSource, OriginalSourceWhenPresentAndNotEmpty) {
    EXPECT_EQ(metadata_source("a.pdf", {}), "a.pdf");
    EXPECT_EQ(metadata_source("a.pdf", {{"original_source", "https://x/y.pdf"}}), "https://x/y.pdf");
    EXPECT_EQ(metadata_source("a.pdf", {{"original_source", ""}}), "a.pdf");
    EXPECT_EQ(metadata_source("a.pdf", {{"original_source", nullptr}}), "a.pdf");
    EXPECT_THROW(metadata_source("a.pdf", {{"original_source", 5}}), ValidationError);
}

// Each row loses its trailing blanks, then all are padded to the longest one left. {"a", "", "b",
// " ", "\t"} shrinks to 3 cells, so {"c"} gains two empty ones. Blanks before a filled cell stay
// as they are, and the no-break and ideographic spaces count as blank.
TEST(TrimTableEmptyCells, CutsTrailingBlanksAndPads) {
    struct Case {
        const char* name;
        Grid in;
        Grid out;
    } cases[] = {
        {"empty grid", {}, {}},
        {"all blank", {{" ", "\t"}, {}, {"\u00a0", "\u3000"}}, {}},
        {"trailing blanks and padding", {{"a", "", "b", " ", "\t"}, {"c"}}, {{"a", "", "b"}, {"c", "", ""}}},
        {"leading blank kept", {{"", "x"}}, {{"", "x"}}},
        {"kept cells unchanged", {{" a ", "b "}}, {{" a ", "b "}}},
        {"blank in short row padded as empty", {{" ", "x"}, {"y", " "}}, {{" ", "x"}, {"y", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Grid copy = c.in;
        EXPECT_EQ(trim_table_empty_cells(c.in), c.out);
        // The input must come through untouched, so the function has to trim a grid of its own.
        EXPECT_EQ(c.in, copy);
    }
}

}  // namespace
}  // namespace zanth_tessel::loader
