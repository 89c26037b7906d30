/*
 * Runs TXTLoader on small files, most of them written to a temporary folder, and checks the lines
 * it returns, their metadata, the files it accepts as text and the errors it raises. The type test
 * in is_text_file is virtual and load depends on it, so the tests call it both directly and
 * through load. Log checks create a LogCapture before the call whose lines they look for.
 */
#include "zanth_tessel/loader/txt/txt_loader.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/temp_dir.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/loader/txt.hpp"

namespace zanth_tessel::loader {
namespace {

using zanth_core::LogCapture;
using zanth_core::LogLevel;

std::vector<std::string> texts(const Value& elements) {
    std::vector<std::string> out;
    for (const auto& e : elements) out.push_back(e["text"].get<std::string>());
    return out;
}

TEST(TXTLoader, OneElementPerLineWithItsEnd) {
    zt_test::TempDir dir;
    TXTLoader loader;
    // The expected lines show the line-end rule: "a\r\nb\rc\n" gives three elements, so CR LF
    // counts as one end, and each end arrives as "\n". A last line without an end gets none added.
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> lines;
    } cases[] = {
        {"no final line feed", "a\nb", {"a\n", "b"}},
        {"CR LF and lone CR", "a\r\nb\rc\n", {"a\n", "b\n", "c\n"}},
        {"blank and blank-looking lines", "a\n\n  \nb\n", {"a\n", "\n", "  \n", "b\n"}},
        {"other separators stay inside", "a\fb\u2028c\n", {"a\fb\u2028c\n"}},
        {"byte-order mark kept", "\xef\xbb\xbfhi\n", {"\ufeffhi\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.write("f.txt", c.content);
        Value result = loader.load(path);
        EXPECT_EQ(texts(result), c.lines);
        auto records = loader.load_elements(path);
        // Stops the test on a mismatch, because the loop below uses one index for both lists.
        ASSERT_EQ(records.size(), c.lines.size());
        for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].text, c.lines[i]);
        for (const auto& e : result) {
            EXPECT_EQ(e["structure"], "uncategorized");
            EXPECT_EQ(e["metadata"]["source"], "f.txt");
            EXPECT_EQ(e["metadata"]["source_type"], "txt");
            // Exactly source, source_type and loaded_datetime; a new metadata key has to be
            // reflected here.
            EXPECT_EQ(e["metadata"].size(), 3u);
            EXPECT_EQ(e["metadata"]["loaded_datetime"], result[0]["metadata"]["loaded_datetime"]);
        }
    }
}

TEST(TXTLoader, ContentDecidesNotTheExtension) {
    zt_test::TempDir dir;
    TXTLoader loader;
    EXPECT_TRUE(loader.is_text_file(dir.write("data.bin", "hello world\n")));
    EXPECT_TRUE(loader.is_text_file(dir.write("x.json", "{\"a\": [1, 2, 3]}\n")));
    static const char png_bytes[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x02\0\0\0";
    // The bytes contain NULs, so the length comes from sizeof: building the string from the
    // pointer alone would stop after the first 8 bytes. The minus 1 drops the literal's own
    // terminator.
    std::string png = dir.write("img.txt", std::string(png_bytes, sizeof png_bytes - 1));
    EXPECT_FALSE(loader.is_text_file(png));
    EXPECT_THROW(loader.load(png), ValueError);
    // Only "text/": JSON is refused.
    TXTLoader text_only(std::vector<std::string>{"text/"});
    EXPECT_FALSE(text_only.is_text_file(dir.file("x.json")));
    // An empty prefix list does not mean "accept nothing"; the loader ends up with five prefixes.
    EXPECT_EQ(TXTLoader(std::vector<std::string>{}).supported_prefix_mime_types().size(), 5u);
}

TEST(TXTLoader, LogsTheMimeTypeAndFailures) {
    zt_test::TempDir dir;
    TXTLoader loader;
    {
        LogCapture logs;
        loader.is_text_file(dir.write("a.txt", "x\n"));
        EXPECT_TRUE(logs.contains(LogLevel::info, "MIME type of " + dir.file("a.txt") + ": text/plain"));
    }
    {
        LogCapture logs;
        // Here a missing file is logged and answered with false, while load throws
        // FileNotFoundError for it.
        EXPECT_FALSE(loader.is_text_file(dir.file("missing.txt")));
        EXPECT_TRUE(logs.contains(LogLevel::error, "Error checking if file is a text file: "));
    }
    {
        LogCapture logs;
        // The literal is split because E is a hex digit and would otherwise be read as part of the
        // \x7f escape.
        static const char elf[] = "\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0";
        std::string bin = dir.write("b.dat", std::string(elf, sizeof elf - 1));
        EXPECT_THROW(loader.load(bin), ValueError);
        EXPECT_TRUE(logs.contains(LogLevel::error, "File " + bin + " is not a text file."));
    }
}

// A missing file is a file-not-found error and an empty file an empty list, not "not a text file".
TEST(TXTLoader, MissingAndEmptyFiles) {
    zt_test::TempDir dir;
    TXTLoader loader;
    EXPECT_THROW(loader.load(dir.file("missing.txt")), FileNotFoundError);
    EXPECT_EQ(loader.load(dir.write("empty.txt", "")), Value::array());
    // A directory says so, rather than "not a text file".
    try {
        loader.load(dir.str());
        ADD_FAILURE() << "a directory loaded";
    } catch (const IsADirectoryError& e) {
        EXPECT_EQ(e.message(), "[Errno 21] Is a directory: '" + dir.str() + "'");
    }
    // A symbolic link is typed by its target; a FIFO is refused at once.
    ASSERT_EQ(::symlink(dir.write("real.txt", "a\n").c_str(), dir.file("link").c_str()), 0);
    EXPECT_EQ(loader.load(dir.file("link")).size(), 1u);
    // Nothing writes to this FIFO, so an ordinary blocking open for reading would hang the test.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    EXPECT_THROW(loader.load(dir.file("fifo")), OSError);  // naming it, before any type test
    // A file that reports a size of 0 and holds lines (those under /proc) is not empty.
    ASSERT_EQ(::symlink("/proc/self/status", dir.file("status.txt").c_str()), 0);
    Value status = loader.load(dir.file("status.txt"));
    ASSERT_GT(status.size(), 3u);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // text begins with "Name:".
    EXPECT_EQ(status[0]["text"].get<std::string>().rfind("Name:", 0), 0u) << status[0];
}

TEST(TXTLoader, DecodingAndOptions) {
    zt_test::TempDir dir;
    TXTLoader loader;
    const std::string latin = dir.write("latin.txt", "caf\xe9 au lait\n");
    try {
        loader.load(latin);
        ADD_FAILURE();
    } catch (const UnicodeDecodeError& e) {
        // Position 3 is the offset after "caf". 0xe9 opens a three-byte UTF-8 sequence, and the
        // space after it cannot continue one.
        EXPECT_EQ(std::string(e.what()), latin + ": 'utf-8' codec can't decode byte 0xe9 in position 3: invalid "
                                                 "continuation byte");
    }
    std::string path = dir.write("n.txt", "a\n");
    Value earlier = Value::parse(R"([{"text":"x","structure":"paragraph","metadata":{}}])");
    EXPECT_EQ(loader.load(path, earlier, {{"original_source", "orig.txt"}})[0]["metadata"]["source"], "orig.txt");
    // An empty original_source counts as not given, so the file's own name is used.
    EXPECT_EQ(loader.load(path, nullptr, {{"original_source", ""}})[0]["metadata"]["source"], "n.txt");
    // One earlier element plus one line would make 2; a size of 1 shows that earlier elements are
    // not carried into the result.
    EXPECT_EQ(loader.load(path, earlier).size(), 1u);
}

class LoudTextLoader : public TXTLoader {
public:
    bool is_text_file(const std::string&) const override { return true; }
};

TEST(TXTLoader, SubclassesKeepTheirNameAndTheirTest) {
    zt_test::TempDir dir;
    LoudTextLoader loader;
    EXPECT_EQ(loader.class_name(), "LoudTextLoader");
    LogCapture logs;
    // A lone 0xe9 is not valid UTF-8, so reaching the decoder proves that load asked the override.
    EXPECT_THROW(loader.load(dir.write("latin.txt", "\xe9\n")), UnicodeDecodeError);  // the override let it through
}

}  // namespace
}  // namespace zanth_tessel::loader
