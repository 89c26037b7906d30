/*
 * Checks how a content type is found for a file or a byte buffer, with small files made in a
 * temporary directory that each test creates for itself. The cases go from ordinary content
 * through the answers a detection scope keeps, links and a FIFO to open failures and calls from
 * several threads. kPng is the shared sample: writing it over a text file shows whether an answer
 * was kept or worked out again.
 */
#include "formats/mime/mime.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "common/temp_dir.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::mime {
namespace {

// The length is passed because the literal holds null bytes; without it the string would end after
// the 8-byte signature. 8 signature bytes, 4 of length, 4 of chunk type and 13 of header data make
// 29.
const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x02\0\0\0", 29);

TEST(Mime, TypesFromContent) {
    zt_test::TempDir dir;
    EXPECT_EQ(from_file(dir.write("a.bin", "hello world\n")), "text/plain");
    // The extension disagrees with the bytes on purpose: the bytes decide.
    EXPECT_EQ(from_file(dir.write("a.txt", kPng)), "image/png");
    EXPECT_EQ(from_buffer(kPng), "image/png");
    EXPECT_EQ(from_buffer("%PDF-1.4\n"), "application/pdf");
    EXPECT_EQ(from_file(dir.write("empty", "")), "inode/x-empty");
}

// A link takes its target's type, not "inode/symlink"; a FIFO answers at once.
// Inside a scope a path is detected once; the answer goes with the scope.
TEST(Mime, ADetectionScopeDetectsAPathOnce) {
    zt_test::TempDir dir;
    const std::string path = dir.write("f", "plain words\n");
    {
        DetectionScope scope;
        EXPECT_EQ(from_file(path), "text/plain");
        // The path now holds a PNG, so a fresh detection would no longer say text/plain.
        dir.write("f", kPng);
        EXPECT_EQ(from_file(path), "text/plain");  // the scope's answer
        EXPECT_EQ(from_file(dir.write("g", kPng)), "image/png");
        {
            DetectionScope nested;
            EXPECT_EQ(from_file(dir.file("g")), "image/png");
        }
        EXPECT_THROW(from_file(dir.file("missing")), FileNotFoundError);  // failures are not kept
    }
    EXPECT_EQ(from_file(path), "image/png");
}

TEST(Mime, FollowsLinksAndNeverBlocks) {
    zt_test::TempDir dir;
    std::string target = dir.write("pic", kPng);
    ASSERT_EQ(::symlink(target.c_str(), dir.file("link").c_str()), 0);
    EXPECT_EQ(from_file(dir.file("link")), "image/png");
    // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the test.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    EXPECT_EQ(from_file(dir.file("fifo")), "inode/fifo");
}

// Open failures carry Python's open() kind and text.
TEST(Mime, OpenFailuresAsPythonReportsThem) {
    zt_test::TempDir dir;
    ASSERT_EQ(::symlink(dir.file("gone").c_str(), dir.file("dangling").c_str()), 0);
    std::string locked = dir.write("locked", "x");
    ::chmod(locked.c_str(), 0);
    struct Case {
        std::string path;
        std::string message;
    } cases[] = {
        {dir.file("missing"), "[Errno 2] No such file or directory: '" + dir.file("missing") + "'"},
        {dir.str(), "[Errno 21] Is a directory: '" + dir.str() + "'"},
        {dir.file("dangling"), "[Errno 2] No such file or directory: '" + dir.file("dangling") + "'"},
    };
    for (const auto& c : cases) {
        try {
            from_file(c.path);
            ADD_FAILURE() << c.path;
        } catch (const OSError& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
    // The loop above catches the base OSError and compares only text, so the exact kinds are
    // checked here.
    EXPECT_THROW(from_file(dir.file("missing")), FileNotFoundError);
    EXPECT_THROW(from_file(dir.str()), IsADirectoryError);
    // Root may read a file whatever its mode bits say, so the refusal can only be seen as another
    // user.
    if (::geteuid() != 0) {
        EXPECT_THROW(from_file(locked), PermissionError);
    }
    // The length 3 keeps the null byte inside the path; as a C string it would end at "a" and name
    // another file.
    EXPECT_THROW(from_file(std::string("a\0b", 3)), ValueError);
}

TEST(Mime, ThreadsUseTheirOwnCookies) {
    zt_test::TempDir dir;
    std::string text = dir.write("t", "plain words\n");
    std::vector<std::thread> threads;
    // Sized before the threads start, and each thread adds only to its own element, so no lock is
    // needed.
    std::vector<int> ok(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) ok[t] += from_file(text) == "text/plain" && from_buffer(kPng) == "image/png";
        });
    for (auto& th : threads) th.join();
    for (int n : ok) EXPECT_EQ(n, 50);
}

}  // namespace
}  // namespace zanth_tessel::mime
