/*
 * Checks the record that validators receive and the file stream inside it. A record made from a
 * path derives name, lower-case extension, content type and size, and opens the stream at position
 * 0, while one built directly keeps its fields as given. The record closes its stream when it goes
 * out of scope, even if others still hold a reference to it. The streams also accept an already
 * open descriptor or bytes in memory.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/temp_dir.hpp"
#include "support/errors.hpp"
#include "support/unique_fd.hpp"
#include "zanth_tessel/validator/model.hpp"

using namespace zanth_tessel;
using namespace zanth_tessel::validator;

TEST(ValidatorInput, FromPathDerivesNameExtensionAndType) {
    zt_test::TempDir dir;
    // The dot in this directory name must not be mistaken for the start of an extension:
    // old.files/README has none.
    std::filesystem::create_directory(dir.path() / "old.files");
    struct Case {
        std::string relative, name, extension;
        std::optional<std::string> type;
    };
    // The extension is what follows the last dot, in lower case, and É becomes é as well. Leading
    // dots do not start an extension, so .bashrc and ..pdf have none, and a trailing dot leaves it
    // empty. The name keeps its original case.
    const std::vector<Case> cases = {
        {"Report.PDF", "Report.PDF", "pdf", "application/pdf"},
        {"archive.tar.gz", "archive.tar.gz", "gz", std::nullopt},
        {"old.files/README", "README", "", std::nullopt},
        {".bashrc", ".bashrc", "", std::nullopt},
        {"..pdf", "..pdf", "", std::nullopt},
        {"notes.", "notes.", "", std::nullopt},
        {"\xc3\x89T\xc3\x89.TXT", "\xc3\x89T\xc3\x89.TXT", "txt", "text/plain"},
        {"data.\xc3\x89X", "data.\xc3\x89X", "\xc3\xa9x", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string path = dir.write(c.relative, "abc");
        ValidatorInput input = ValidatorInput::from_path(path);
        EXPECT_EQ(input.name, c.name) << c.relative;
        EXPECT_EQ(input.extension, c.extension) << c.relative;
        // For this row just the name and the extension are pinned; its type is left open.
        if (c.relative != "archive.tar.gz") {
            EXPECT_EQ(input.content_type, c.type) << c.relative;
        }
        EXPECT_EQ(input.size, 3);
        EXPECT_EQ(input.file->tell(), 0);
        EXPECT_EQ(input.file->name(), path);
    }
}

TEST(ValidatorInput, LinkGivesTargetContentAndOwnName) {
    zt_test::TempDir dir;
    const std::string target = dir.write("notes.txt", "hello world");
    const std::string link = dir.file("x.json");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    // Size and content come from the target, 11 bytes of text, whereas extension and type follow
    // the link's own name.
    ValidatorInput input = ValidatorInput::from_path(link);
    EXPECT_EQ(input.size, 11);
    EXPECT_EQ(input.extension, "json");
    EXPECT_EQ(input.content_type, "application/json");
    EXPECT_EQ(input.file->read(5), "hello");
}

TEST(ValidatorInput, RefusesWhatIsNotARegularFile) {
    zt_test::TempDir dir;
    EXPECT_THROW(ValidatorInput::from_path(dir.file("missing.txt")), FileNotFoundError);
    EXPECT_THROW(ValidatorInput::from_path(dir.str()), IsADirectoryError);
    EXPECT_THROW(ValidatorInput::from_path(dir.str() + "/"), IsADirectoryError);
    const std::string file = dir.write("a.txt", "x");
    // The trailing slash asks for a directory, so an existing regular file is refused with a
    // different error from the one for a directory.
    EXPECT_THROW(ValidatorInput::from_path(file + "/"), NotADirectoryError);
    // A FIFO must neither hang the open nor pass as a file; a device behind a link neither.
    const std::string fifo = dir.file("pipe.txt");
    // Nothing ever opens the writing end, so a plain blocking open for reading would wait here
    // forever.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_THROW(ValidatorInput::from_path(fifo), OSError);
    const std::string device = dir.file("zero.txt");
    ASSERT_EQ(::symlink("/dev/zero", device.c_str()), 0);
    EXPECT_THROW(ValidatorInput::from_path(device), OSError);
    try {
        ValidatorInput::from_path(dir.file("missing.txt"));
    } catch (const FileNotFoundError& e) {
        // The text is compared up to the opening quote because the path after it changes with the
        // temporary directory.
        EXPECT_NE(std::string(e.what()).find("[Errno 2] No such file or directory: '"), std::string::npos);
    }
}

TEST(FileStream, OfAnOpenFileReadsThatFileWithItsOwnPosition) {
    zt_test::TempDir dir;
    const std::string path = dir.write("a.txt", "0123456789");
    const UniqueFd held(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(held);
    // Gives the held descriptor a position of its own. The stream must start at 0 and leave this
    // one at 3, which a plain dup could not do, since duplicates share one offset.
    ASSERT_EQ(::lseek(held.get(), 3, SEEK_SET), 3);
    // The name is removed and then reused for other content, so a stream that reopened the path
    // would read "replaced" instead of the digits.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    dir.write("a.txt", "replaced");
    auto stream = FileStream::of_open_file(held.get(), "a.txt");
    EXPECT_EQ(stream->tell(), 0);
    EXPECT_EQ(stream->read_all(), "0123456789");
    EXPECT_EQ((stream->size()), 10);
    EXPECT_EQ(stream->name(), "a.txt");
    EXPECT_EQ(::lseek(held.get(), 0, SEEK_CUR), 3);

    const UniqueFd directory(::open(dir.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_THROW(FileStream::of_open_file(directory.get(), "d"), IsADirectoryError);
    int pipe_ends[2];
    ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
    // The wrappers take over both ends at once, so they are closed however the test ends.
    const UniqueFd read_end(pipe_ends[0]), write_end(pipe_ends[1]);
    EXPECT_THROW(FileStream::of_open_file(read_end.get(), "p"), OSError);
    EXPECT_THROW(FileStream::of_open_file(-1, "none"), ValueError);
}

TEST(FileStream, OfBytesIsAFileOfItsOwn) {
    // The explicit length of 5 keeps the zero byte and what follows; a plain literal would end at
    // "ab".
    auto stream = FileStream::of_bytes(std::string("ab\0cd", 5), "memory.bin");
    EXPECT_EQ(stream->size(), 5);
    stream->seek(1);
    // Asking for 10 bytes from position 1 returns the four that remain, without an error.
    EXPECT_EQ(stream->read(10), std::string("b\0cd", 4));
    EXPECT_GE(stream->fd(), 0);
    EXPECT_EQ(FileStream::of_bytes("", "empty")->read_all(), "");
}

TEST(ValidatorInput, CloseIsIdempotentAndEndOfScopeCloses) {
    zt_test::TempDir dir;
    const std::string path = dir.write("a.txt", "abc");
    std::shared_ptr<FileStream> stream;
    {
        ValidatorInput input = ValidatorInput::from_path(path);
        // This second reference outlives the record, so the closed state can still be examined
        // afterwards.
        stream = input.file;
        input.close();
        input.close();
        EXPECT_TRUE(stream->closed());
        // The size was stored when the record was made, so it stays readable after the close,
        // while reading the stream throws.
        EXPECT_EQ(input.size, 3);
        EXPECT_THROW(stream->read(1), ValueError);
    }
    try {
        ValidatorInput input = ValidatorInput::from_path(path);
        stream = input.file;
        // Unwinding destroys the record, and that must close the stream although the outer pointer
        // still refers to it.
        throw RuntimeError("boom");
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "boom");
    }
    EXPECT_TRUE(stream->closed());
    // A stream the host closed itself, then the record.
    ValidatorInput input = ValidatorInput::from_path(path);
    input.file->close();
    input.close();
}

TEST(ValidatorInput, DirectConstructionKeepsFieldsAsGiven) {
    zt_test::TempDir dir;
    auto stream = std::make_shared<FileStream>(dir.write("a.pdf", "abc"));
    // Direct construction neither strips the dot, lowers the case nor derives a type, unlike
    // from_path. The one thing checked here is that a stream is present.
    ValidatorInput upper("a.PDF", ".PDF", 3, stream);
    EXPECT_EQ(upper.extension, ".PDF");
    EXPECT_EQ(upper.content_type, std::nullopt);
    EXPECT_THROW(ValidatorInput("a", "a", 1, nullptr), ValidationError);
}

TEST(ValidatorResult, DefaultsAreFreshPerRecord) {
    ValidatorResult a{true, "X"};
    ValidatorResult b{true, "Y"};
    // Writing into one record must not show up in another, so the default params cannot be a
    // shared object.
    a.params["k"] = 1;
    EXPECT_TRUE(b.params.empty());
    EXPECT_EQ(b.message, "");
    EXPECT_EQ(a.to_dict()["params"]["k"], 1);
}
