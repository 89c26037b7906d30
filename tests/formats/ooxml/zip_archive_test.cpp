/*
 * Exercises reading a zip archive from bytes in memory and, through Package, from an Office file
 * on disk. The tests build a sound archive, then cut it, patch header bytes or rewrite entries,
 * and check which step throws and what the message says. ZipArchive takes the bytes with a label
 * that opens its messages, where Package uses the path. Some faults stop the constructor, while
 * others show only when a member is read by its index in names(), so several try blocks cover both
 * steps.
 */
#include "formats/ooxml/zip_archive.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/ooxml_builder.hpp"
#include "common/temp_dir.hpp"
#include "formats/ooxml/package.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"

namespace zanth_tessel::ooxml {
namespace {

// The archive goes through a file because write_zip writes to a path. The bytes are read into the
// returned string while dir is still in scope, so the result doesn't depend on the directory.
std::string zip_of(const zt_test::Parts& parts) {
    zt_test::TempDir dir;
    zt_test::write_zip(dir.file("a.zip"), parts);
    return fs::read_file(dir.file("a.zip"));
}

TEST(ZipArchive, ReadsMembersInListingOrderWithinTheCaps) {
    std::string bytes = zip_of({{"b.txt", "bee"}, {"dir/../a.json", "{}"}, {"big", std::string(5000, 'x')}});
    PackageLimits limits;
    // The cap applies to each member as it is read: 3 and 2 bytes pass, 5000 do not. Opening still
    // succeeds although the listing holds a member that is too large.
    limits.max_part_size = 4096;
    ZipArchive archive(bytes, "result.zip", limits);
    EXPECT_EQ(archive.names(), (std::vector<std::string>{"b.txt", "dir/../a.json", "big"}));
    EXPECT_EQ(archive.read(0), "bee");
    EXPECT_EQ(archive.read(1), "{}");
    EXPECT_THROW(archive.read(2), PackageLimitError);  // 5000 bytes inflate past the member cap
    // Three members have indices 0 to 2, so 3 is the first one past the end.
    EXPECT_THROW(archive.read(3), IndexError);
    limits.max_part_size = 1 << 20;
    // The total is charged as members are read: "bee" uses 3 of the 4 bytes, and "{}" would bring
    // the sum to 5. The member cap is raised first so that it can't be what refuses the read.
    limits.max_total_size = 4;
    ZipArchive small_total(bytes, "result.zip", limits);
    EXPECT_EQ(small_total.read(0), "bee");
    EXPECT_THROW(small_total.read(1), PackageLimitError);
    // The entry count, unlike the size caps, is checked by the constructor: three entries against
    // a cap of two.
    limits.max_entries = 2;
    EXPECT_THROW(ZipArchive(bytes, "result.zip", limits), PackageLimitError);
    EXPECT_THROW(ZipArchive("PK\x03\x04 nothing", "result.zip"), ValueError);
    // A zip's central directory stands at its end, so the first half has lost it.
    std::string truncated = bytes.substr(0, bytes.size() / 2);
    EXPECT_THROW(ZipArchive(truncated, "result.zip"), ValueError);
}

// Two entries over one piece of stored data (a few kilobytes read as many large members) are
// refused when the archive is opened, in memory as in a file.
TEST(ZipArchive, OverlappingEntriesAreRefused) {
    const std::string good = zip_of({{"a.txt", "first"}, {"b.txt", "second"}, {"c.txt", "third"}});
    // The untouched archive must open, so that the refusal below can only come from the added
    // entry.
    EXPECT_EQ(ZipArchive(good, "result.zip").names().size(), 3u);
    const std::string overlapping = zt_test::with_overlapping_entry(good, "a.txt");
    try {
        ZipArchive archive(overlapping, "result.zip");
        // FAIL returns from the test at once, which is allowed here because a test body returns
        // void.
        FAIL() << "opened";
    } catch (const ValueError& e) {
        EXPECT_NE(std::string(e.what()).find("result.zip: damaged zip archive: entries overlap"), std::string::npos)
            << e.what();
    }

    zt_test::TempDir dir;
    std::string docx = dir.file("good.docx");
    zt_test::write_zip(docx, zt_test::docx_package("<w:p/>"));
    EXPECT_NO_THROW(Package{docx});
    // front() refers into a temporary archive; copying the name into a string keeps it valid after
    // this statement.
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

// Readers disagree on which copy of a repeated entry name counts: such an archive is refused.
TEST(ZipArchive, RepeatedEntryNamesAreRefusedAsAmbiguous) {
    zt_test::TempDir dir;
    std::string pptx = dir.file("deck.pptx");
    zt_test::write_zip(pptx, zt_test::pptx_package({{"", "", {}}, {"", "", {}}}));
    const std::string twice =
        dir.write("twice.pptx", zt_test::with_renamed_entry(fs::read_file(pptx), "ppt/slides/slide2.xml",
                                                            "ppt/slides/slide1.xml"));
    try {
        Package package(twice);
        FAIL() << "opened";
    } catch (const ValueError& e) {
        EXPECT_NE(std::string(e.what()).find(twice + ": not a valid Office Open XML package: the entry name "
                                                     "'ppt/slides/slide1.xml' appears twice"),
                  std::string::npos)
            << e.what();
    }
    try {
        ZipArchive archive(fs::read_file(twice), "result.zip");
        FAIL() << "opened";
    } catch (const ValueError& e) {
        EXPECT_NE(std::string(e.what()).find("result.zip: not a readable zip archive (two of its entries have the same name"),
                  std::string::npos)
            << e.what();
    }
}

// An entry whose local header names another part than the directory does (a reader walking the
// local headers would read another document), and data longer than the directory's size (libzip
// would inflate them whole), are refused.
TEST(ZipArchive, EntriesDisagreeingWithTheirDirectoryAreRefused) {
    zt_test::TempDir dir;
    const std::string good = dir.file("good.docx");
    zt_test::write_zip(good, zt_test::docx_package("<w:p><w:r><w:t>" + std::string(3000, 'x') + "</w:t></w:r></w:p>"));
    const std::string bytes = fs::read_file(good);
    // Each central directory record starts with this signature and has 46 fixed bytes before its
    // name. The loop steps from record to record until the 17 characters there are
    // word/document.xml.
    std::size_t record = bytes.find(std::string("PK\x01\x02"));
    while (record != std::string::npos && bytes.compare(record + 46, 17, "word/document.xml") != 0)
        record = bytes.find(std::string("PK\x01\x02"), record + 4);
    ASSERT_NE(record, std::string::npos);
    // Bytes 42 to 45 of the record give the local header's offset, lowest byte first: 34 12 00 00
    // in hex is 0x1234. The unsigned char casts stop bytes above 0x7F from being sign-extended,
    // and the last byte is widened before its shift so that it can't overflow an int.
    const std::size_t header = static_cast<unsigned char>(bytes[record + 42]) |
                               static_cast<unsigned char>(bytes[record + 43]) << 8 |
                               static_cast<unsigned char>(bytes[record + 44]) << 16 |
                               static_cast<std::size_t>(static_cast<unsigned char>(bytes[record + 45])) << 24;
    std::string renamed = bytes;
    // The name follows 30 fixed bytes in a local header. The new name has the same length, so the
    // offsets in the archive stay true.
    renamed.replace(header + 30, 17, "word/documenx.xml");
    std::string shorter = bytes;
    // 100 bytes, in the directory and the local header alike.
    shorter.replace(record + 24, 4, std::string("\x64\0\0\0", 4));
    // The uncompressed size is at offset 22 here and at 24 in the directory record. The explicit
    // length 4 is needed because the literal would otherwise end at its first zero byte.
    shorter.replace(header + 22, 4, std::string("\x64\0\0\0", 4));
    const std::string renamed_path = dir.write("renamed.docx", renamed);
    const std::string shorter_path = dir.write("shorter.docx", shorter);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {renamed_path, renamed_path + ": not a valid Office Open XML package: damaged zip archive: the name of an "
                                      "entry in the central directory and in its local header differ"},
        {shorter_path, shorter_path + ": word/document.xml: damaged part (its data are not the 100 bytes the zip "
                                      "directory gives)"},
    };
    for (const auto& [path, message] : cases) {
        try {
            Package package(path);
            package.read("/word/document.xml");
            // ADD_FAILURE lets the loop go on to the next case, where FAIL would leave the test.
            ADD_FAILURE() << path << " read";
        } catch (const ValueError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
    // The differing names are found on opening, whereas the false size below passes the
    // constructor and is found only by read.
    EXPECT_THROW(ZipArchive(renamed, "result.zip"), ValueError);
    ZipArchive archive(shorter, "result.zip");
    const auto& names = archive.names();
    const auto index = static_cast<std::size_t>(std::find(names.begin(), names.end(), "word/document.xml") - names.begin());
    try {
        archive.read(index);
        ADD_FAILURE() << "read";
    } catch (const ValueError& e) {
        EXPECT_EQ(std::string(e.what()), "result.zip: word/document.xml: damaged member (its data are not the 100 "
                                         "bytes the zip directory gives)");
    }
}

// What libzip reports reaches the user as a reason in words, with the file (and part) named.
TEST(ZipArchive, LibzipFailuresAreToldInWords) {
    zt_test::TempDir dir;
    std::string body;
    // The multiplier scatters the numbers (0, 7919, 5831 and so on) without repeats, since 10007
    // is prime and i stays below it. The varied text keeps the compressed document large enough
    // for the damage at one third of the file to fall inside it.
    for (int i = 0; i < 2000; ++i) body += "<w:p><w:r><w:t>paragraph " + std::to_string(i * 7919 % 10007) + "</w:t></w:r></w:p>";
    std::string good = dir.file("good.docx");
    zt_test::write_zip(good, zt_test::docx_package(body));
    const std::string bytes = fs::read_file(good);
    // The central directory's copy of the document's compression method, and of its flags.
    auto with_directory_field = [&](std::size_t offset, char value) {
        std::string out = bytes;
        std::size_t at = out.find(std::string("PK\x01\x02"));
        while (at != std::string::npos && out.compare(at + 46, 17, "word/document.xml") != 0)
            at = out.find(std::string("PK\x01\x02"), at + 4);
        EXPECT_NE(at, std::string::npos);
        // Only the low byte of a two-byte field changes. Offset 10 is the method and 8 the flags,
        // where the value 1 sets the bit that marks an entry as encrypted.
        out[at + offset] = value;
        return out;
    };
    std::string flipped = bytes;
    // XOR with a nonzero value changes each of the 64 bytes but not the file's length, so the
    // directory is still found and the damage appears only on inflating.
    for (std::size_t i = flipped.size() / 3; i < flipped.size() / 3 + 64; ++i) flipped[i] ^= 0x5a;
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"cut.docx", bytes.substr(0, bytes.size() / 2), "cut.docx: not a valid Office Open XML package (no zip directory was found"},
        {"flipped.docx", flipped, "flipped.docx: word/document.xml: damaged part (the compressed data are damaged)"},
        {"method.docx", with_directory_field(10, 14), "method.docx: word/document.xml: cannot open the part (the data are compressed by a method"},
        {"locked.docx", with_directory_field(8, 1), "locked.docx: word/document.xml: cannot open the part (the data are encrypted"},
    };
    for (const auto& c : cases) {
        std::string path = dir.write(c.name, c.bytes);
        try {
            Package package(path);
            package.read("/word/document.xml");
            ADD_FAILURE() << c.name << " read";
        } catch (const ValueError& e) {
            // Each reason begins with the case's file name, so dir.file turns it into the full
            // path followed by the expected text. The reasons stop short of the message's end,
            // hence find and not equality.
            EXPECT_NE(std::string(e.what()).find(dir.file(c.reason)), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace zanth_tessel::ooxml
