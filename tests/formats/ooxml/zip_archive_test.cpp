#include "formats/ooxml/zip_archive.hpp"

#include <gtest/gtest.h>

#include "common/ooxml_builder.hpp"
#include "common/temp_dir.hpp"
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

}  // namespace
}  // namespace zanth_tessel::ooxml
