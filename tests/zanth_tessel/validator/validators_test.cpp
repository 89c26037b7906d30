/*
 * Exercises the size, character, page and duration validators, their common base and the pipeline
 * that runs several in order. The base decides by extension whether a validator applies and
 * returns a passing result with empty params if not; otherwise the measuring method runs, and its
 * exceptions reach the caller. Exceeding a limit is a failed result, but input that cannot be
 * measured is an exception. The tests also pin where each validator leaves the stream, since later
 * validators receive the same record.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "common/minimal_pdf.hpp"
#include "common/temp_dir.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/validator.hpp"
#include "zanth_tessel/validator/model.hpp"

using namespace zanth_tessel;
using namespace zanth_tessel::validator;

namespace {

// One empty string stands for one blank page, so the vector's length sets the page count.
std::string pdf_of(int pages) { return zt_test::minimal_pdf(std::vector<std::string>(pages, "")); }

class Validators : public ::testing::Test {
protected:
    // Writes a real file and opens it through from_path, so extension and size are derived just as
    // for other paths. The directory is a fixture member and outlives the records made in a test.
    ValidatorInput input(const std::string& name, const std::string& content) {
        return ValidatorInput::from_path(dir.write(name, content));
    }
    zt_test::TempDir dir;
};

// Adds no behaviour; it exists to show that results carry the name of the most derived class.
class DerivedPageCountValidator : public PageCountValidator {
public:
    using PageCountValidator::PageCountValidator;
};

// Always raises from _validate.
class FailingValidator : public BaseValidator {
protected:
    ValidatorResult _validate(const ValidatorInput&) override { throw RuntimeError("cannot measure"); }
};

// Calls the base implementation explicitly, to reach the error given to subclasses that supply no
// measurement of their own.
class CallingBase : public BaseValidator {
protected:
    ValidatorResult _validate(const ValidatorInput& in) override { return BaseValidator::_validate(in); }
};

}  // namespace

TEST_F(Validators, LimitsAreCheckedAtConstruction) {
    // Limits must be above zero. They are refused in the constructor, before a file is involved,
    // so 0 fails while 1 byte or 0.5 seconds is accepted.
    EXPECT_THROW(FileSizeValidator(0), ValueError);
    EXPECT_THROW(FileSizeValidator(-1), ValueError);
    EXPECT_THROW(CharacterCountValidator(0), ValueError);
    EXPECT_THROW(PageCountValidator(-3), ValueError);
    EXPECT_THROW(MediaDurationValidator(0.0), ValueError);
    try {
        PageCountValidator bad(0);
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "max_pages must be greater than 0");
    }
    EXPECT_NO_THROW(FileSizeValidator(1));
    EXPECT_NO_THROW(MediaDurationValidator(0.5));
    FileSizeValidator defaults;
    // The default is 10 MiB, 10 * 1024 * 1024 bytes.
    EXPECT_EQ(defaults.max_file_size, 10485760);
    EXPECT_TRUE(defaults.stop_on_failure);
    EXPECT_FALSE(defaults.applicable_extensions.has_value());
    // By default a failed page count lets a pipeline go on, whereas a failed size or duration
    // stops it. The pipeline test below depends on this difference.
    EXPECT_FALSE(PageCountValidator().stop_on_failure);
    EXPECT_TRUE(MediaDurationValidator().stop_on_failure);
}

TEST_F(Validators, BaseSkipsExtensionsOutsideItsList) {
    // Must exist before the validators run, so that their log lines are recorded.
    zanth_core::LogCapture logs;
    PageCountValidator pages(100, false, std::vector<std::string>{"pdf"});
    ValidatorInput text = input("a.txt", "plain");
    ValidatorResult skipped = pages.validate(text);
    EXPECT_TRUE(skipped.is_valid);
    EXPECT_EQ(skipped.source_validator, "PageCountValidator");
    EXPECT_EQ(skipped.message, "");
    EXPECT_TRUE(skipped.params.empty());
    // Counts the validator's own debug lines to show that a skip is reported once and under the
    // validator's name.
    int debug_lines = 0;
    for (const auto& r : logs.records())
        if (r.level == zanth_core::LogLevel::debug && r.logger == "PageCountValidator") ++debug_lines;
    EXPECT_EQ(debug_lines, 1);
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::debug, "Skipping validation for txt because it is not applicable."));

    // Entries are compared exactly: ".txt" and "TXT" never match a from_path extension.
    CharacterCountValidator chars(10, false, std::vector<std::string>{".txt", "TXT"});
    // Fifty characters would exceed the limit of 10 if they were counted, so the empty params show
    // that nothing was measured.
    EXPECT_TRUE(chars.validate(input("b.txt", std::string(50, 'a'))).params.empty());
    // An empty list applies to every file, one without extension included.
    CharacterCountValidator all(10, false, std::vector<std::string>{});
    // The exception is the evidence here: it comes from the measuring step, which a skipped file
    // would not reach.
    EXPECT_THROW(all.validate(input("README", "x")), NotImplementedError);
    // An entry that is itself empty matches a file without an extension, which is different from a
    // list with no entries.
    CharacterCountValidator only_empty(10, false, std::vector<std::string>{""});
    EXPECT_THROW(only_empty.validate(input("LICENSE", "x")), NotImplementedError);

    DerivedPageCountValidator derived(1, false, std::vector<std::string>{"pdf"});
    // The file is txt and the list holds pdf, so this is the result of a skip, and even that names
    // the derived class.
    EXPECT_EQ(derived.validate(text).source_validator, "DerivedPageCountValidator");
    // No extension list is given, so the measuring step runs and its error passes through validate
    // unchanged.
    EXPECT_THROW(FailingValidator().validate(text), RuntimeError);
    try {
        CallingBase().validate(text);
        FAIL();
    } catch (const NotImplementedError& e) {
        EXPECT_STREQ(e.what(), "Subclasses must implement this method");
    }
    // The base stays abstract even though its measuring method has a body that subclasses can
    // call.
    static_assert(std::is_abstract_v<BaseValidator>);
}

TEST_F(Validators, FileSizeComparesTheRecordSize) {
    FileSizeValidator v(10);
    // Exactly as large as the limit, which still passes; 11 bytes below is the first size that
    // fails.
    ValidatorInput at_limit = input("a.bin", std::string(10, 'x'));
    ValidatorResult ok = v.validate(at_limit);
    EXPECT_TRUE(ok.is_valid);
    EXPECT_EQ(ok.message, "");
    EXPECT_EQ(ok.params, Value::parse(R"({"file_size_input_file_size": 10, "file_size_max_file_size": 10})"));
    ValidatorInput over = input("b.bin", std::string(11, 'x'));
    // The size comes from the record and the stream is not touched, so the position is still 3
    // afterwards.
    over.file->seek(3);
    ValidatorResult bad = v.validate(over);
    EXPECT_FALSE(bad.is_valid);
    EXPECT_EQ(bad.message, "File size exceeded. Maximum allowed file size is {file_size_max_file_size} bytes.");
    EXPECT_EQ(bad.params["file_size_input_file_size"], 11);
    EXPECT_EQ(over.file->tell(), 3);
    // The record's size decides, not the file's length.
    ValidatorInput claimed("c.bin", "bin", 0, over.file);
    EXPECT_TRUE(v.validate(claimed).is_valid);
    // Drops the shared stream so that this record does not close it on destruction; the other
    // record remains responsible for it.
    claimed.file = nullptr;
}

TEST_F(Validators, CharacterCountCountsCodePointsInBlocks) {
    struct Case {
        std::string content;
        std::int64_t limit;
        bool valid;
        std::int64_t count;
    };
    // Two bytes short of a block, so the four-byte character appended below has half its bytes in
    // the first block and half in the second. That character and the two letters give the expected
    // count of block length plus 3.
    const std::string block = std::string(CharacterCountValidator::CHUNK_SIZE_BYTES - 2, 'a');
    // Counting stops after the block that passes the limit, so a failing count covers the blocks
    // read so far: 300000 letters with a limit of 100000 report 131072. A byte order mark, a zero
    // byte, and the CR and LF of a line ending each count as one character.
    const std::vector<Case> cases = {
        {"", 5, true, 0},
        {"abcde", 5, true, 5},
        {"abcdef", 5, false, 6},
        {"\xef\xbb\xbf" "a\r\nb", 5, true, 5},
        {std::string("a\0b", 3), 5, true, 3},
        {std::string(300000, 'x'), 100000, false, 131072},
        // A four-byte character across the block boundary counts once.
        {block + "\xf0\x9f\x98\x80" + "zz", 1000000, true, static_cast<std::int64_t>(block.size()) + 3},
        // The first block passes the limit: a bad byte in a later block is never read.
        {std::string(200000, 'x') + "\xff", 1000, false, 131072},
    };
    CharacterCountValidator unused;
    for (const auto& c : cases) {
        CharacterCountValidator v(c.limit);
        ValidatorInput in = input("t.txt", c.content);
        // Starts somewhere between 0 and the end: 5 bytes give 7 % 6 = 1, and an empty file gives
        // 7 % 1 = 0. The count must cover the whole content regardless.
        in.file->seek(7 % (c.content.size() + 1));
        ValidatorResult r = v.validate(in);
        EXPECT_EQ(r.is_valid, c.valid) << c.content.size();
        EXPECT_EQ(r.params["character_count_input_character_count"], c.count) << c.content.size();
        EXPECT_EQ(r.params["character_count_max_character_length"], c.limit);
        EXPECT_EQ(r.message, c.valid ? "" : "Maximum character limit exceeded. Maximum allowed character length is "
                                            "{character_count_max_character_length} characters.");
        // This validator rewinds to the start instead of restoring the caller's position, as the
        // size and duration validators do.
        EXPECT_EQ(in.file->tell(), 0);
    }
    for (const char* ext : {"csv", "tsv", "psv", "ssv"}) {
        // Four characters exceed the limit of 3, but the count is reported in a failed result too.
        EXPECT_EQ(CharacterCountValidator(3).validate(input(std::string("d.") + ext, "a,b\n")).params
                      ["character_count_input_character_count"], 4);
    }
}

TEST_F(Validators, CharacterCountRefusesIllFormedUtf8) {
    // Each sample is far shorter than the limit of 100, so the exception can come from decoding
    // alone and not from the length.
    const std::vector<std::string> bad = {
        "ab\xff",            // bad start byte
        "\xc3(",             // bad continuation
        "\xc0\xaf",          // overlong
        "\xe0\x80\xaf",      // overlong three-byte form
        "\xed\xa0\x80",      // encoded surrogate
        "\xf4\x90\x80\x80",  // above U+10FFFF
        "ok\xe2\x82",        // ends inside a sequence: fails at the flush
    };
    for (const auto& content : bad) {
        ValidatorInput in = input("u.txt", content);
        EXPECT_THROW(CharacterCountValidator(100).validate(in), UnicodeDecodeError) << content;
    }
    try {
        // A single stray continuation byte. The message has to give the file's base name, the byte
        // and its position.
        CharacterCountValidator(100).validate(input("names.txt", "\x9a"));
        ADD_FAILURE();
    } catch (const UnicodeDecodeError& e) {
        EXPECT_STREQ(e.what(),
                     "names.txt: 'utf-8' codec can't decode byte 0x9a in position 0: invalid start byte");
    }
    // A bad prefix fails at once, even when a later block would pass the limit.
    std::string early = "\xe0\x80" + std::string(300000, 'a');
    EXPECT_THROW(CharacterCountValidator(10).validate(input("e.txt", early)), UnicodeDecodeError);
    // Over the limit before the incomplete tail: no flush, a failing result.
    ValidatorInput long_tail = input("l.txt", std::string(200000, 'a') + "\xe2\x82");
    EXPECT_FALSE(CharacterCountValidator(10).validate(long_tail).is_valid);

    ValidatorInput pdf = input("x.pdf", "abc");
    // Even a refused file type is rewound: the position goes from 2 to 0 before the exception
    // arrives.
    pdf.file->seek(2);
    try {
        CharacterCountValidator().validate(pdf);
        FAIL();
    } catch (const NotImplementedError& e) {
        EXPECT_STREQ(e.what(), "Character length validation is not supported for file type: pdf");
    }
    EXPECT_EQ(pdf.file->tell(), 0);
    // The supported types are compared in lower case. from_path lowers the extension, but a record
    // built directly keeps "TXT" and is refused.
    ValidatorInput upper("X.TXT", "TXT", 3, pdf.file);
    EXPECT_THROW(CharacterCountValidator().validate(upper), NotImplementedError);
    upper.file = nullptr;
    // The same pdf that raised above is skipped here, because the extension list is consulted
    // before the type check.
    EXPECT_TRUE(CharacterCountValidator(1, false, std::vector<std::string>{"txt", "csv"}).validate(pdf).params.empty());
}

TEST_F(Validators, PageCountCountsPdfPages) {
    // One hundred pages equal the default limit, so the first run passes and a limit of 99 fails.
    ValidatorInput hundred = ValidatorInput::from_path(std::string(ZT_FIXTURES_DIR) + "/pdf/hundred_pages.pdf");
    ValidatorResult ok = PageCountValidator().validate(hundred);
    EXPECT_TRUE(ok.is_valid);
    EXPECT_EQ(ok.params, Value::parse(R"({"page_count_input_page_count": 100, "page_count_max_pages": 100})"));
    EXPECT_FALSE(PageCountValidator(99).validate(hundred).is_valid);

    ValidatorInput two = input("two.pdf", pdf_of(2));
    // Whether the result passes or fails, the page count leaves the stream at 0 and does not
    // return to 30.
    two.file->seek(30);
    ValidatorResult bad = PageCountValidator(1).validate(two);
    EXPECT_FALSE(bad.is_valid);
    EXPECT_EQ(bad.message, "Maximum number of pages exceeded. Maximum allowed number of pages is {page_count_max_pages}.");
    EXPECT_EQ(bad.params["page_count_input_page_count"], 2);
    EXPECT_EQ(two.file->tell(), 0);
    EXPECT_TRUE(PageCountValidator(1).validate(input("one.pdf", pdf_of(1))).is_valid);

    ValidatorInput text = input("notes.txt", "hello");
    try {
        PageCountValidator().validate(text);
        FAIL();
    } catch (const NotImplementedError& e) {
        EXPECT_STREQ(e.what(), "Page count validation is not supported for file type: txt");
    }
    EXPECT_EQ(text.file->tell(), 0);
    // Shares the stream of the two-page file, so the refusal is due to the upper-case extension
    // and not to the content.
    ValidatorInput upper("A.PDF", "PDF", 1, two.file);
    EXPECT_THROW(PageCountValidator().validate(upper), NotImplementedError);
    upper.file = nullptr;

    // Data MuPDF cannot open: its error, and the file left at the end of its data.
    ValidatorInput broken = input("broken.pdf", "not a pdf at all");
    EXPECT_THROW(PageCountValidator().validate(broken), RuntimeError);
    EXPECT_EQ(broken.file->tell(), 16);
}

TEST_F(Validators, PageCountErrorsMatchTheRenderingLibrary) {
    // The comparison needs fitz in the system Python; without it the test is skipped.
    if (std::system("/usr/bin/python3 -c 'import fitz' 2>/dev/null") != 0) GTEST_SKIP() << "python3-fitz missing";
    const std::string plain = pdf_of(3);
    std::string repaired = plain;
    // The keyword and its newline take 10 characters, so the replacement starts at the first digit
    // of the offset. Three characters replace three, which leaves the rest of the file in place.
    repaired.replace(repaired.rfind("startxref\n") + 10, 3, "999");  // a wrong xref offset: rebuilt
    // The encrypted row carries no data because the loop below takes that file from the fixtures.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty", ""},
        {"text", "hello world, no pdf"},
        {"damaged", plain.substr(0, plain.size() / 3)},
        {"repaired", repaired},
        {"plain", plain},
        {"encrypted", ""},
    };
    for (const auto& [label, data] : cases) {
        const std::string path = label == "encrypted" ? std::string(ZT_FIXTURES_DIR) + "/pdf/encrypted.pdf"
                                                      : dir.write(label + ".pdf", data);
        // Prints either the page count or the error text behind "RuntimeError: ". The test builds
        // its own result in the same form, so one string comparison covers success and failure.
        const std::string script = dir.write("count.py",
            "import sys, fitz\n"
            "try:\n"
            "    d = fitz.open(stream=open(sys.argv[1], 'rb').read(), filetype='pdf')\n"
            "    print(d.page_count)\n"
            "except RuntimeError as e:\n"
            "    print('RuntimeError:', e)\n");
        std::string expected;
        {
            std::FILE* p = ::popen(("/usr/bin/python3 " + script + " " + path).c_str(), "r");
            ASSERT_NE(p, nullptr);
            char buf[256];
            while (std::fgets(buf, sizeof buf, p)) expected += buf;
            ::pclose(p);
        }
        if (!expected.empty() && expected.back() == '\n') expected.pop_back();
        std::string actual;
        try {
            ValidatorInput in = ValidatorInput::from_path(path);
            // dump turns the JSON number into plain digits, 3 for the three-page file, to match
            // what Python prints.
            actual = PageCountValidator().validate(in).params["page_count_input_page_count"].dump();
        } catch (const RuntimeError& e) {
            actual = std::string("RuntimeError: ") + e.what();
        }
        EXPECT_EQ(actual, expected) << label;
    }
}

TEST_F(Validators, PipelineStopsAfterABlockingFailure) {
    // Any PDF made here is longer than 10 bytes, so this validator fails and, by its default,
    // blocks. The page validator below fails on two pages but does not block.
    auto size = std::make_shared<FileSizeValidator>(10);
    auto pages = std::make_shared<PageCountValidator>(1);
    ValidatorInput big = input("big.pdf", pdf_of(2));

    // A pipeline without validators returns an empty list and no error.
    EXPECT_TRUE(PipelineValidator().validate(big).empty());

    PipelineValidator size_first;
    // Adding returns the pipeline itself, so calls can be chained, and validators run in the order
    // they were added.
    size_first.add_validator(size).add_validator(pages);
    auto results = size_first.validate(big);
    // The size failure ends the run, so the page validator leaves no result, not even a skipped
    // one.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].source_validator, "FileSizeValidator");

    PipelineValidator pages_first;
    pages_first.add_validator(pages).add_validator(size);
    results = pages_first.validate(big);
    // In the reverse order the page failure does not block, so both validators report a failure.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].source_validator, "PageCountValidator");
    EXPECT_FALSE(results[0].is_valid);
    EXPECT_FALSE(results[1].is_valid);

    // A skipping validator never stops the run; the same validator may run twice; a changed
    // option shows in the next run.
    auto skipper = std::make_shared<FileSizeValidator>(1, true, std::vector<std::string>{"txt"});
    PipelineValidator p;
    p.add_validator(skipper).add_validator(pages).add_validator(pages);
    results = p.validate(big);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[0].params.empty());
    // The pipeline holds the same object through a shared pointer. Now the first page failure
    // blocks, which leaves the skipped result and that one.
    pages->stop_on_failure = true;
    EXPECT_EQ(p.validate(big).size(), 2u);

    // An error in the middle ends the call; later validators do not run.
    PipelineValidator failing;
    auto later = std::make_shared<FileSizeValidator>(1);
    // Character counting does not support pdf and throws, so the results gathered up to then are
    // not returned either.
    failing.add_validator(std::make_shared<CharacterCountValidator>()).add_validator(later);
    EXPECT_THROW(failing.validate(big), NotImplementedError);
}
