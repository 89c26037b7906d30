/*
 * Runs the file helpers against a real temporary folder: atomic writes, whole and partial reads,
 * path tests, name checks and the error type each failure raises. The fixture gives every test its
 * own folder, so entries can be counted and permissions changed without disturbing another test.
 * Paths under /proc and /dev supply what ordinary files can't: content behind a reported size of
 * 0, and data that never ends.
 */
#include "support/fs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_dir.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::fs {
namespace {

class FsTest : public ::testing::Test {
protected:
    // Runs before the members are destroyed, and also after a failed ASSERT, so the mode is back
    // before temp_ goes.
    void TearDown() override { ::chmod(dir_.c_str(), 0755); }  // so the folder can be removed
    std::string path(const std::string& name) const { return temp_.file(name); }
    // Must stay declared above dir_: members are initialized in declaration order, and dir_ reads
    // temp_.
    zt_test::TempDir temp_;
    std::string dir_ = temp_.str();
};

TEST_F(FsTest, WritesAtomicallyAndReadsBack) {
    std::string file = path("out.txt");
    // The length is given because a plain literal would stop at the null byte: 5 + 1 + 8 = 14
    // bytes.
    write_file_atomic(file, std::string("bytes\0and more", 14));
    EXPECT_EQ(read_file(file), std::string("bytes\0and more", 14));
    write_file_atomic(file, "replaced");
    EXPECT_EQ(read_file(file), "replaced");
    write_file_atomic(file, "");
    EXPECT_EQ(read_file(file), "");
    // No temporary file is left beside the target.
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
        (void)entry;
        ++entries;
    }
    // Three writes to one name must add up to one entry; a leftover from any of them would raise
    // the count.
    EXPECT_EQ(entries, 1u);
}

TEST_F(FsTest, FailuresRaiseTheMatchingKind) {
    EXPECT_THROW(read_file(path("missing")), FileNotFoundError);
    EXPECT_THROW(read_file(dir_), IsADirectoryError);
    EXPECT_THROW(write_file_atomic(path("no/such/dir/file"), "x"), FileNotFoundError);
    // Read again by hand, since EXPECT_THROW can't look at the message: it has to name the path.
    try {
        read_file(path("missing"));
    } catch (const FileNotFoundError& e) {
        EXPECT_NE(std::string(e.what()).find(path("missing")), std::string::npos);
        EXPECT_STREQ(e.kind(), "FileNotFoundError");
    }
    if (::geteuid() != 0) {  // root ignores permission bits
        ::chmod(dir_.c_str(), 0555);
        // Creating a file needs write permission on its folder, which 0555 takes away.
        EXPECT_THROW(write_file_atomic(path("locked"), "x"), PermissionError);
    }
}

TEST_F(FsTest, KindsOfPaths) {
    write_file_atomic(path("f"), "x");
    EXPECT_TRUE(is_regular_file(path("f")));
    EXPECT_FALSE(is_directory(path("f")));
    EXPECT_TRUE(is_directory(dir_));
    EXPECT_FALSE(is_regular_file(dir_));
    EXPECT_TRUE(exists(path("f")));
    // A missing path is an answer of false here, not an error.
    EXPECT_FALSE(exists(path("nothing")));
    EXPECT_FALSE(is_regular_file(path("nothing")));
}

TEST(Fs, BaseName) {
    EXPECT_EQ(base_name("a/b/c.txt"), "c.txt");
    EXPECT_EQ(base_name("c.txt"), "c.txt");
    // The name is what follows the last slash, so a trailing slash leaves it empty.
    EXPECT_EQ(base_name("/abs/"), "");
    EXPECT_EQ(base_name(""), "");
}

TEST(Fs, PlainFileNamesStayInsideTheirFolder) {
    // Two dots are refused only as the whole name; inside a longer name they are ordinary
    // characters.
    const char* good[] = {"file.txt", "..hidden", "a..b", "é.pdf"};
    for (const char* name : good) EXPECT_NO_THROW(check_plain_file_name(name)) << name;
    // The explicit length 3 keeps the null byte in the last name; as a C string it would be "a", a
    // good name.
    const std::string bad[] = {"", ".", "..", "../x", "a/b", "/etc/passwd", std::string("a\0b", 3)};
    for (const auto& name : bad) EXPECT_THROW(check_plain_file_name(name), ValueError) << name;
}

// Only a regular file passes, links followed; the rest fail with Python's texts, and a FIFO or a
// device is refused without being opened (opening the FIFO would block) or read.
TEST_F(FsTest, RegularFilesOnly) {
    write_file_atomic(path("f"), "x");
    ASSERT_EQ(::symlink(path("f").c_str(), path("link").c_str()), 0);
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    // A link puts a character device inside the folder without mknod, which needs privileges. The
    // expected message names the link, not its target.
    ASSERT_EQ(::symlink("/dev/zero", path("zero").c_str()), 0);
    EXPECT_NO_THROW(require_regular_file(path("f")));
    EXPECT_NO_THROW(require_regular_file(path("link")));
    struct Case {
        std::string path;
        std::string message;
    };
    const std::vector<Case> cases = {
        {path("missing"), "[Errno 2] No such file or directory: '" + path("missing") + "'"},
        {dir_, "[Errno 21] Is a directory: '" + dir_ + "'"},
        {path("fifo"), "Not a regular file (a named pipe): '" + path("fifo") + "'"},
        {path("zero"), "Not a regular file (a character device): '" + path("zero") + "'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            require_regular_file(c.path);
            ADD_FAILURE() << "accepted";
        } catch (const OSError& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
    EXPECT_THROW(read_file(path("fifo")), OSError);
    EXPECT_THROW(read_file(path("zero")), OSError);
}

// The files under /proc report a size of 0 and hold data: read to their end, not to that size.
TEST_F(FsTest, FilesThatReportNoSizeAreReadToTheirEnd) {
    struct stat st {};
    ASSERT_EQ(::stat("/proc/self/status", &st), 0);
    // Checks the premise: with a real size reported, the reads below would prove nothing.
    ASSERT_EQ(st.st_size, 0);
    ASSERT_EQ(::symlink("/proc/self/status", path("x.txt").c_str()), 0);
    const std::string status = read_file(path("x.txt"));
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(status.rfind("Name:", 0), 0u) << status;
    EXPECT_EQ(read_head(path("x.txt"), 5), "Name:");
    write_file_atomic(path("f"), "abc");
    EXPECT_EQ(read_head(path("f"), 2), "ab");
    // Asking for more than the file holds returns what there is, without an error.
    EXPECT_EQ(read_head(path("f"), 10), "abc");
    EXPECT_EQ(read_head(path("f"), 0), "");
    // One that never ends soon (eight bytes for every page of the address space) stops at the cap.
    try {
        // The cap in the message, 67108864 bytes, is 64 MiB.
        read_file("/proc/self/pagemap");
        ADD_FAILURE() << "read whole";
    } catch (const OSError& e) {
        EXPECT_NE(std::string(e.what()).find("reports no size and holds more than 67108864 bytes"), std::string::npos)
            << e.what();
    }
}

}  // namespace
}  // namespace zanth_tessel::fs
