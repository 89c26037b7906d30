#include "formats/ooxml/zip_archive.hpp"

#include <gtest/gtest.h>

#include "common/ooxml_builder.hpp"
#include "common/temp_dir.hpp"
#include "formats/ooxml/package.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"

namespace zanth_tessel::ooxml {
namespace {

std::string zip_of(const zt_test::Parts& parts) {
    zt_test::TempDir dir;
    zt_test::write_zip(dir.file("a.zip"), parts);
    return fs::read_file(dir.file("a.zip"));
}

TEST(ZipArchive, ReadsMembersInListingOrderWithinTheCaps) {
    std::string bytes = zip_of({{"b.txt", "bee"}, {"dir/../a.json", "{}"}, {"big", std::string(5000, 'x')}});
    PackageLimits limits;
    limits.max_part_size = 4096;
    ZipArchive archive(bytes, "result.zip", limits);
    EXPECT_EQ(archive.names(), (std::vector<std::string>{"b.txt", "dir/../a.json", "big"}));
    EXPECT_EQ(archive.read(0), "bee");
    EXPECT_EQ(archive.read(1), "{}");
    EXPECT_THROW(archive.read(2), PackageLimitError);  // 5000 bytes inflate past the member cap
    EXPECT_THROW(archive.read(3), IndexError);
    limits.max_part_size = 1 << 20;
    limits.max_total_size = 4;
    ZipArchive small_total(bytes, "result.zip", limits);
    EXPECT_EQ(small_total.read(0), "bee");
    EXPECT_THROW(small_total.read(1), PackageLimitError);
    limits.max_entries = 2;
    EXPECT_THROW(ZipArchive(bytes, "result.zip", limits), PackageLimitError);
    EXPECT_THROW(ZipArchive("PK\x03\x04 nothing", "result.zip"), ValueError);
    std::string truncated = bytes.substr(0, bytes.size() / 2);
    EXPECT_THROW(ZipArchive(truncated, "result.zip"), ValueError);
}

// Two entries over one piece of stored data (a few kilobytes read as many large members) are
// refused when the archive is opened, in memory as in a file.
TEST(ZipArchive, OverlappingEntriesAreRefused) {
    const std::string good = zip_of({{"a.txt", "first"}, {"b.txt", "second"}, {"c.txt", "third"}});
    EXPECT_EQ(ZipArchive(good, "result.zip").names().size(), 3u);
    const std::string overlapping = zt_test::with_overlapping_entry(good, "a.txt");
    try {
        ZipArchive archive(overlapping, "result.zip");
        FAIL() << "opened";
    } catch (const ValueError& e) {
        EXPECT_NE(std::string(e.what()).find("result.zip: damaged zip archive: entries overlap"), std::string::npos)
            << e.what();
    }

    zt_test::TempDir dir;
    std::string docx = dir.file("good.docx");
    zt_test::write_zip(docx, zt_test::docx_package("<w:p/>"));
    EXPECT_NO_THROW(Package{docx});
    const std::string first = ZipArchive(fs::read_file(docx), "good.docx").names().front();
    std::string crafted = dir.write("crafted.docx", zt_test::with_overlapping_entry(fs::read_file(docx), first));
    try {
        Package package(crafted);
        FAIL() << "opened";
    } catch (const ValueError& e) {
        EXPECT_NE(std::string(e.what()).find(crafted + ": not a valid Office Open XML package: damaged zip archive: "
                                                       "entries overlap"),
                  std::string::npos)
            << e.what();
    }
}

}  // namespace
}  // namespace zanth_tessel::ooxml
