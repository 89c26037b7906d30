// Damaged and truncated PDFs: every page that can be read is loaded, each one that cannot is a
// warning naming the file and the page, and a file with nothing readable is an error naming it.
// Also the reading the loaders of one pipeline share.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "common/fixtures.hpp"
#include "common/minimal_pdf.hpp"
#include "common/temp_dir.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/loader/pdf.hpp"
#include "zanth_tessel/loader/pdf/pdf_reading.hpp"
#include "zanth_tessel/loader/pdf/pdf_reading_scope.hpp"
#include "zanth_tessel/loader/pipeline_loader.hpp"
#include "zanth_tessel/registry/loader_registry.hpp"

namespace pdf_damage_test {
namespace {

using namespace zanth_tessel;
using namespace zanth_tessel::loader;
using zanth_core::LogCapture;
using zanth_core::LogLevel;

using zt_test::pdf::kFixtures;
// The rest of the stream is taken as the image's data: MuPDF stops the page there.
const std::string kBrokenImage = std::string("BI /W 4 /H 4 /BPC 8 /CS /G ID \x01\x02\n");
// Three horizontal lines (y 600, 650, 700) cross three vertical ones (x 100, 200, 300), giving two
// rows of two cells, each 100 wide and 50 high. PDF's y axis points up, so the texts at y 670 are
// the top row and those at 620 the bottom one: [["A1","B1"],["A2","B2"]].
const std::string kGrid =
    "0.5 w 100 600 m 300 600 l S 100 650 m 300 650 l S 100 700 m 300 700 l S "
    "100 600 m 100 700 l S 200 600 m 200 700 l S 300 600 m 300 700 l S\n" +
    zt_test::text_at(110, 670, "A1") + zt_test::text_at(210, 670, "B1") + zt_test::text_at(110, 620, "A2") +
    zt_test::text_at(210, 620, "B2");

// Binary mode keeps the bytes as they are, so that cutting at a byte offset means the same on each
// platform.
std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Keeps the order of the elements, so the result can be compared with a whole expected list as
// well as searched.
std::vector<std::string> texts(const Value& elements) {
    std::vector<std::string> out;
    for (const Value& e : elements) out.push_back(e["text"].get<std::string>());
    return out;
}

// Matches a whole element text, not a part of one: "Before" is not found in a list that holds just
// "Before damage". That is why the tests ask the word loader for single words.
bool has(const std::vector<std::string>& all, const std::string& text) {
    return std::find(all.begin(), all.end(), text) != all.end();
}

// Counts warnings whose message contains the text; records of other levels are passed over. An
// exact count catches a warning given twice, which a plain search would miss.
size_t count_records(const LogCapture& log, const std::string& text) {
    size_t n = 0;
    for (const auto& record : log.records())
        if (record.level == LogLevel::warning && record.message.find(text) != std::string::npos) ++n;
    return n;
}

// Builds new loaders on each call, so no test sees state left by another. The PyMuPDF loaders and
// PDFPageLoader are not in the list; tests that cover them add them.
std::vector<std::unique_ptr<BaseLoader>> all_loaders() {
    std::vector<std::unique_ptr<BaseLoader>> loaders;
    loaders.push_back(std::make_unique<PDFMinerLoader>());
    loaders.push_back(std::make_unique<PDFMinerWordLoader>());
    loaders.push_back(std::make_unique<PDFPlumberLoader>());
    loaders.push_back(std::make_unique<TextInjectPDFPlumberLoader>());
    loaders.push_back(std::make_unique<TabulaLoader>());
    return loaders;
}

// Page 1 holds a ruled table, page 2 breaks after its first line, page 3 breaks before anything
// was drawn, page 4 is sound.
std::string damaged_pdf(const zt_test::TempDir& dir) {
    // Page 2 has text on both sides of the broken image and a second copy of the grid after it. A
    // loader that read on past the damage would give itself away by "After damage" or by a second
    // table.
    return dir.write("damaged.pdf",
                     zt_test::minimal_pdf({kGrid, zt_test::text_at(72, 720, "Before damage") + kBrokenImage +
                                                      zt_test::text_at(72, 690, "After damage") + kGrid,
                                           kBrokenImage + zt_test::text_at(72, 720, "Never read"),
                                           zt_test::text_at(72, 720, "Last page")}));
}

TEST(PdfDamageTest, DamagedPagesAreReportedAndTheRestLoaded) {
    zt_test::TempDir dir;
    const std::string path = damaged_pdf(dir);
    // Both strings are the start of a warning. The rest differs: page 2 keeps what came before the
    // damage, page 3 has nothing to keep and is skipped.
    const std::string page2 = "Cannot read page 2 of PDF file '" + path + "'";
    const std::string page3 = "Cannot read page 3 of PDF file '" + path + "'";
    for (const auto& loader : all_loaders()) {
        SCOPED_TRACE(loader->class_name());
        LogCapture log;
        const Value elements = loader->load(path);
        EXPECT_EQ(count_records(log, page2 + ": damaged content stream (syntax error after inline image); "
                                             "keeping what was read before the damage"),
                  1u);
        // Counting by the prefix alone proves there is one warning for page 3 whatever its
        // wording; the two checks below then look at the wording.
        EXPECT_EQ(count_records(log, page3), 1u);
        EXPECT_TRUE(log.contains(LogLevel::warning, page3 + ": damaged content stream"));
        EXPECT_TRUE(log.contains(LogLevel::warning, "the page is skipped"));
        // The sound pages must not be named in a warning.
        EXPECT_EQ(count_records(log, "page 1 of"), 0u);
        EXPECT_EQ(count_records(log, "page 4 of"), 0u);
        const std::vector<std::string> all = texts(elements);
        // The name test takes in PDFPlumberLoader and TextInjectPDFPlumberLoader. With no elements
        // handed to them, these loaders return tables alone.
        if (loader->class_name().find("Plumber") != std::string::npos || loader->class_name() == "TabulaLoader") {
            // Only page 1's table: page 2's copy comes after its damage.
            ASSERT_EQ(elements.size(), 1u);
            EXPECT_EQ(elements[0]["metadata"]["page_number"], 1);
            EXPECT_EQ(elements[0]["metadata"]["raw_table"], Value::parse(R"([["A1","B1"],["A2","B2"]])"));
        } else {
            // The word loader makes an element of each word, so the line "Before damage" is looked
            // up there as "Before".
            const bool words = loader->class_name() == "PDFMinerWordLoader";
            EXPECT_TRUE(has(all, words ? "Before" : "Before damage"));
            EXPECT_TRUE(has(all, words ? "Last" : "Last page"));
            EXPECT_FALSE(has(all, words ? "After" : "After damage"));
            EXPECT_FALSE(has(all, words ? "Never" : "Never read"));
            EXPECT_TRUE(has(all, "A1"));
            // The last element carries number 4, not 3: a skipped page still counts in the
            // numbering.
            EXPECT_EQ(elements[elements.size() - 1]["metadata"]["page_number"], 4);
        }
    }
}

TEST(PdfDamageTest, AFileClaimingABillionPagesLoadsThePagesItHolds) {
    zt_test::TempDir dir;
    // The page tree holds three pages but states a count of 1,000,000,000. A loader that trusted
    // the count would loop or allocate for pages that are not there.
    const std::string path =
        dir.write("lying.pdf", zt_test::page_tree_pdf({"One", "Two", "Three"}, 1'000'000'000));
    std::vector<std::unique_ptr<BaseLoader>> loaders = all_loaders();
    loaders.push_back(std::make_unique<PyMuPDFLoader>());
    loaders.push_back(std::make_unique<PyMuPDFSpanLoader>());
    loaders.push_back(std::make_unique<PDFPageLoader>());
    for (const auto& loader : loaders) {
        SCOPED_TRACE(loader->class_name());
        LogCapture log;
        const Value elements = loader->load(path);
        EXPECT_EQ(count_records(log, "PDF file '" + path + "' claims 1000000000 pages but holds 3; only those are read"),
                  1u);
        // The pages that are claimed but absent must not be reported one by one as unreadable; the
        // single warning above covers them.
        EXPECT_EQ(count_records(log, "Cannot read page"), 0u);
        const bool tables = loader->class_name().find("Plumber") != std::string::npos ||
                            loader->class_name() == "TabulaLoader";
        if (tables) {
            // The three pages hold plain text and no table, so an empty array is the right answer
            // here and not an error.
            EXPECT_EQ(elements, Value::array());
        } else {
            // One element per page, so the third element must come from page 3.
            ASSERT_EQ(elements.size(), 3u);
            EXPECT_EQ(elements[2]["metadata"]["page_number"], 3);
        }
    }
}

// One page and an outline of `levels` entries, each the only child of the one before.
std::string deep_outline_pdf(int levels) {
    // References go by position, counted from 1: catalog 1, page tree 2, font 3, page 4, its
    // content 5, outline root 6. Inserting an object here would shift the numbers written into the
    // strings.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R /Outlines 6 0 R >>", "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
        "/Contents 5 0 R >>",
        zt_test::pdf_stream("", zt_test::text_at(72, 720, "Level 1")), "<< /Type /Outlines /First 7 0 R >>"};
    // Entry k becomes object 7 + k, so its parent is 6 + k and its child 8 + k. With two levels,
    // object 7 has parent 6 and child 8, and object 8 has parent 7 and no child, which ends the
    // chain.
    for (int k = 0; k < levels; ++k) {
        const std::string child = k + 1 < levels ? " /First " + std::to_string(8 + k) + " 0 R" : "";
        objects.push_back("<< /Title (Level " + std::to_string(k + 1) + ") /Parent " + std::to_string(6 + k) +
                          " 0 R /Dest [4 0 R /Fit]" + child + " >>");
    }
    return zt_test::pdf_from_objects(objects);
}

// An outline nested past the depth bound loads in every loader (a chain of 100,000 levels had
// crashed them all); the loaders that hand the outline on say, naming the file, that its deeper
// entries were left out, and the others do not read it.
TEST(PdfDamageTest, DeepOutlineIsReadToItsBoundWithAWarning) {
    zt_test::TempDir dir;
    // A hundred levels are well past the bound of 64 named in the warning, yet the file stays
    // small.
    const std::string path = dir.write("deep.pdf", deep_outline_pdf(100));
    std::vector<std::unique_ptr<BaseLoader>> loaders = all_loaders();
    loaders.push_back(std::make_unique<PyMuPDFLoader>());
    loaders.push_back(std::make_unique<PyMuPDFSpanLoader>());
    for (const auto& loader : loaders) {
        SCOPED_TRACE(loader->class_name());
        LogCapture log;
        const Value elements = loader->load(path);
        const std::string name = loader->class_name();
        // These loaders put the outline into the metadata, so they must warn; for the others the
        // expected count is zero, which shows that they did not walk it.
        const bool hands_on = name == "PDFMinerLoader" || name.starts_with("PyMuPDF");
        EXPECT_EQ(count_records(log, "PDF file '" + path + "' has an outline nested more than 64 levels deep; the "
                                     "entries below are left out"),
                  hands_on ? 1u : 0u);
        if (hands_on) {
            ASSERT_FALSE(elements.empty());
            // With a single entry on each level, 64 levels kept means 64 entries, out of the 100
            // written.
            EXPECT_EQ(elements[0]["metadata"]["outline"].size(), 64u);
        }
    }
}

TEST(PdfDamageTest, NothingReadableIsAnErrorNamingTheFile) {
    zt_test::TempDir dir;
    // The two pages refer to objects 5 and 7 for their content. Each reference is 15 characters
    // long, and so is the one put in its place, so the length of the file and the byte offsets in
    // it do not change. If the layout changed and a reference were not found, replace would throw
    // instead of leaving the file sound.
    std::string missing_streams = zt_test::minimal_pdf({"0 0 m 10 10 l S", "0 0 m 10 10 l S"});
    // Both pages refer to content streams the file does not hold.
    for (const char* number : {"/Contents 5 0 R", "/Contents 7 0 R"})
        missing_streams.replace(missing_streams.find(number), 15, "/Contents 9 0 R");
    // Both pages fail in each file, but the message gives the reason for page 1 alone.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {dir.write("broken.pdf", zt_test::minimal_pdf({kBrokenImage, kBrokenImage})),
         "no page can be read (page 1: damaged content stream (syntax error after inline image))"},
        {dir.write("missing.pdf", missing_streams), "no page can be read (page 1: its content stream is missing)"},
    };
    // The whole message is compared, so the path and the reason must both be right in each loader.
    for (const auto& [path, why] : cases) {
        for (const auto& loader : all_loaders()) {
            SCOPED_TRACE(loader->class_name() + " " + path);
            try {
                loader->load(path);
                ADD_FAILURE() << "no exception";
            } catch (const ValueError& e) {
                EXPECT_EQ(std::string(e.what()), "Cannot read PDF file '" + path + "': " + why);
            }
        }
    }
    // A sound file without text is no error.
    EXPECT_TRUE(PDFMinerLoader().load(dir.write("blank.pdf", zt_test::minimal_pdf({""}))).empty());
}

// Cut anywhere, a file loads what it still holds with a warning that it is damaged, or fails
// naming the file: never an empty success.
TEST(PdfDamageTest, TruncatedFilesNeverLoadAsEmpty) {
    zt_test::TempDir dir;
    // The fixture must be longer than the largest cut. substr with a size past the end would
    // return the whole file, and a sound file gives no damage warning.
    const std::string whole = read(kFixtures + "hundred_pages.pdf");
    for (size_t size : {100u, 5000u, 50000u, 100000u, 140000u}) {
        const std::string path = dir.write("cut_" + std::to_string(size) + ".pdf", whole.substr(0, size));
        SCOPED_TRACE(path);
        LogCapture log;
        // Both outcomes are accepted: elements together with a damage warning, or a ValueError
        // that names the file. An empty result fails the test, and so does a success without a
        // warning.
        try {
            const Value elements = PDFMinerLoader().load(path);
            EXPECT_FALSE(elements.empty());
            EXPECT_TRUE(log.contains(LogLevel::warning, "PDF file '" + path + "' is damaged"));
            // The longest cut loses just the end of the file, so at least ninety of the hundred
            // pages have to be recovered. The shorter cuts promise no number of pages.
            if (size == 140000u) {
                EXPECT_GE(elements[elements.size() - 1]["metadata"]["page_number"].get<int>(), 90);
            }
        } catch (const ValueError& e) {
            EXPECT_NE(std::string(e.what()).find("Cannot read PDF file '" + path + "'"), std::string::npos) << e.what();
        }
    }
}

// An element as a dictionary without its load time, which differs from load to load.
Value without_time(Value element) {
    // Without this, two loads of the same file would differ in each element and could not be
    // compared with ==.
    element["metadata"].erase("loaded_datetime");
    return element;
}

// Returns a new loader each time, so the pipeline and the separate load compared with it do not
// share one.
std::shared_ptr<BaseLoader> table_loader(bool text_inject) {
    if (text_inject) return std::make_shared<TextInjectPDFPlumberLoader>();
    return std::make_shared<PDFPlumberLoader>();
}

TEST(PdfDamageTest, PipelineReadsEachPageOnceAndMatchesSeparateLoads) {
    zt_test::TempDir dir;
    const std::string damaged = damaged_pdf(dir);
    // The damaged file tests the reporting, the sound one the plain case; both hold ruled tables.
    for (const std::string& path : {damaged, kFixtures + "ruled_tables.pdf"}) {
        for (const bool text_inject : {false, true}) {
            SCOPED_TRACE(path + (text_inject ? ", text inject" : ", plumber"));
            PipelineLoader pipeline;
            pipeline.add_loader(std::make_shared<PDFMinerLoader>());
            pipeline.add_loader(table_loader(text_inject));
            LogCapture log;
            const Value shared = pipeline.load(path);
            EXPECT_EQ(PDFReadingScope::current(), nullptr);  // released when the load returns
            // One reading: each damaged page is reported once, not once per loader.
            if (path == damaged) {
                EXPECT_EQ(count_records(log, "Cannot read page 2 of"), 1u);
                EXPECT_EQ(count_records(log, "Cannot read page 3 of"), 1u);
            }
            // Does by hand what the pipeline does: the text loader runs first and its elements are
            // passed to the table loader. Here no scope surrounds the two loads, so the result
            // does not depend on a shared reading.
            const Value separate = table_loader(text_inject)->load(path, PDFMinerLoader().load(path));
            // Must stop the test on a mismatch, because the loop below uses one index for both
            // lists.
            ASSERT_EQ(shared.size(), separate.size());
            // Two lists without a table could be equal too, which would say nothing about the
            // table loader. At least one table has to appear.
            bool table = false;
            for (size_t i = 0; i < shared.size(); ++i) {
                EXPECT_EQ(without_time(shared[i]), without_time(separate[i]));
                table = table || shared[i]["structure"] == "table";
            }
            EXPECT_TRUE(table);
        }
    }
}

TEST(PdfDamageTest, TextLoaderRecordsWordsOnlyWhenAsked) {
    const std::string path = kFixtures + "ruled_tables.pdf";
    for (const bool record : {false, true}) {
        // The scope must exist before the loader runs, as the reading opened inside it is the one
        // looked at afterwards.
        PDFReadingScope scope(record);
        PDFMinerLoader().load(path);
        // Inside the scope, open hands back the reading the loader has just used, so this shows
        // what the load recorded. Text loading alone must not gather words unless the scope asked
        // for them.
        EXPECT_EQ(PDFReading::open(path)->has_all_words(), record);
    }
}

// Rewrites the file it is given, as a step between two loaders of a pipeline.
class ReplaceFile : public BaseLoader {
public:
    explicit ReplaceFile(std::string content) : content_(std::move(content)) {}
    Value load(const std::string& source, const Value& loaded_elements, const Kwargs&) override {
        // The stream is a temporary, so it is flushed and closed at the end of this statement. The
        // next loader then finds the complete new file.
        std::ofstream(source, std::ios::binary | std::ios::trunc) << content_;
        // Hands the elements on as they came, so the pipeline's next loader receives the text
        // loader's result.
        return loaded_elements;
    }

private:
    std::string content_;
};

// Keeps a weak reference to the reading its pipeline shares, and fails when asked to.
class WatchReading : public BaseLoader {
public:
    explicit WatchReading(bool fail) : fail_(fail) {}
    Value load(const std::string& source, const Value& loaded_elements, const Kwargs&) override {
        // Just a weak reference is stored; the pointer returned by open is gone after this
        // statement. This loader therefore does not keep the reading alive itself, and what the
        // test sees later depends on the other owners.
        reading = PDFReading::open(source);
        // A weak pointer that was never assigned also counts as expired. This flag lets the test
        // tell a released reading from one that was never opened.
        opened = true;
        // Thrown after the reading is open, so the pipeline is left by an exception while it has
        // something to release.
        if (fail_) throw RuntimeError("stop");
        return loaded_elements;
    }
    std::weak_ptr<PDFReading> reading;
    bool opened = false;

private:
    bool fail_;
};

TEST(PdfDamageTest, ReadingIsReleasedWhenThePipelineReturns) {
    const std::string path = kFixtures + "ruled_tables.pdf";
    // The reading must go on both ways out, the normal return and the exception.
    for (const bool fail : {false, true}) {
        auto watch = std::make_shared<WatchReading>(fail);
        PipelineLoader pipeline;
        pipeline.add_loader(std::make_shared<PDFMinerLoader>());
        // Placed between two real loaders, so the reading is already in use before it and would be
        // used again after it.
        pipeline.add_loader(watch);
        pipeline.add_loader(std::make_shared<TextInjectPDFPlumberLoader>());
        if (fail) {
            EXPECT_THROW(pipeline.load(path), RuntimeError);
        } else {
            pipeline.load(path);
        }
        EXPECT_TRUE(watch->opened);
        // The test still holds the pipeline and the watcher at this point, so neither of them may
        // keep the reading alive.
        EXPECT_TRUE(watch->reading.expired());
        EXPECT_EQ(PDFReadingScope::current(), nullptr);
    }
}

TEST(PdfDamageTest, FileReplacedBetweenLoadersIsReadAfresh) {
    zt_test::TempDir dir;
    // Two horizontal and three vertical lines make a single row of two cells, 100 by 100 each. The
    // old and the new file share this grid and differ in their cell texts.
    const std::string grid = "0.5 w 100 600 m 300 600 l S 100 700 m 300 700 l S 100 600 m 100 700 l S "
                             "200 600 m 200 700 l S 300 600 m 300 700 l S\n";
    const std::string old_pdf =
        zt_test::minimal_pdf({grid + zt_test::text_at(110, 640, "Old") + zt_test::text_at(210, 640, "Cell")});
    const std::string new_pdf =
        zt_test::minimal_pdf({grid + zt_test::text_at(110, 640, "Replaced") + zt_test::text_at(210, 640, "Content")});
    for (const bool text_inject : {false, true}) {
        SCOPED_TRACE(text_inject ? "text inject" : "plumber");
        // Written again in each round, because the round before left the new content under this
        // name.
        const std::string path = dir.write("replaced.pdf", old_pdf);
        PipelineLoader pipeline;
        // The order matters: the text loader first reads the old file, the next step overwrites
        // it, and the table loader must then notice that the earlier reading no longer fits.
        pipeline.add_loader(std::make_shared<PDFMinerLoader>());
        pipeline.add_loader(std::make_shared<ReplaceFile>(new_pdf));
        pipeline.add_loader(table_loader(text_inject));
        const Value elements = pipeline.load(path);
        // Tables alone are collected, as the text elements were made from the old file. The
        // expected value has three levels: one table, holding one row, holding two cells.
        Value raw_tables = Value::array();
        for (const Value& e : elements)
            if (e["structure"] == "table") raw_tables.push_back(e["metadata"]["raw_table"]);
        EXPECT_EQ(raw_tables, Value::parse(R"([[["Replaced", "Content"]]])"));
    }
}

TEST(PdfDamageTest, SharedReadingNoticesAChangedFile) {
    zt_test::TempDir dir;
    // One scope spans both loads, so the second load meets the reading left by the first.
    PDFReadingScope scope;
    const std::string path = dir.write("changing.pdf", zt_test::minimal_pdf({zt_test::text_at(72, 700, "Old text")}));
    EXPECT_EQ(texts(PDFMinerLoader().load(path)), std::vector<std::string>{"Old text"});
    // The same path now holds other content, and its text is longer as well as different.
    dir.write("changing.pdf", zt_test::minimal_pdf({zt_test::text_at(72, 700, "New and longer text")}));
    // If the shared reading were reused without a check, this would still return "Old text".
    EXPECT_EQ(texts(PDFMinerLoader().load(path)), std::vector<std::string>{"New and longer text"});
}

}  // namespace
}  // namespace pdf_damage_test

namespace pdf_limits_test {
namespace {

using namespace zanth_tessel;
using namespace zanth_tessel::loader;
using zanth_core::LogCapture;
using zanth_core::LogLevel;

// Pages that ask for far more work than they hold (forms drawing one another twice over forty
// levels, an inline picture claiming 30000 x 30000 pixels): every loader keeps the page's text
// and names the page in one warning where it met a limit.
TEST(PdfLimitsTest, EveryLoaderKeepsTheTextOfAPageOverItsLimits) {
    zt_test::TempDir dir;
    // Two draws on each of forty levels come to about 2^40, or 1.1 million million, drawings. The
    // budget of 2097152 is 2^21, so the page must be cut short, not drawn to its end.
    const std::string forms = dir.write("forms.pdf", zt_test::nested_forms_pdf(40));
    // The picture claims 900 million pixels, 2.7 billion bytes in RGB, but its data is the hex for
    // a single pixel. Text stands before and after it, to show that reading goes on behind the
    // picture.
    const std::string picture =
        dir.write("picture.pdf", zt_test::minimal_pdf({zt_test::text_at(72, 720, "Hello") +
                                                       "q 9 0 0 9 9 9 cm BI /W 30000 /H 30000 /BPC 8 /CS /RGB /F /AHx "
                                                       "ID 00ff00>\nEI Q\n" + zt_test::text_at(72, 690, "World")}));
    std::vector<std::unique_ptr<BaseLoader>> loaders;
    loaders.push_back(std::make_unique<PDFMinerLoader>());
    loaders.push_back(std::make_unique<PDFMinerWordLoader>());
    loaders.push_back(std::make_unique<PyMuPDFLoader>());
    loaders.push_back(std::make_unique<PyMuPDFSpanLoader>());
    loaders.push_back(std::make_unique<PDFPageLoader>());
    for (const auto& loader : loaders) {
        SCOPED_TRACE(loader->class_name());
        const bool page_pictures = loader->class_name() == "PDFPageLoader";  // a picture of the page, no text
        {
            // The inner block ends this capture before the one for the second file begins, so the
            // warnings of the two files are kept apart.
            LogCapture log;
            const Value elements = loader->load(forms);
            ASSERT_FALSE(elements.empty());
            if (!page_pictures) {
                EXPECT_NE(elements[0]["text"].get<std::string>().find("Hello"), std::string::npos);
            }
            EXPECT_TRUE(log.contains(LogLevel::warning, "Page 1 of PDF file '" + forms +
                                                            "' asks for more than 2097152 drawing operations (the budget of one "
                                                            "page); past them only its text is read"));
        }
        LogCapture log;
        const Value elements = loader->load(picture);
        // The texts are joined with spaces, so it does not matter how a loader divides the page
        // into elements.
        std::string all;
        for (const Value& e : elements) all += e["text"].get<std::string>() + " ";
        EXPECT_EQ(all.find("Hello") != std::string::npos, !page_pictures);
        EXPECT_EQ(all.find("World") != std::string::npos, !page_pictures);
        // The warning is expected just from the loaders that deal with pictures; the PDFMiner
        // loaders read text and must stay silent.
        const bool pictures = page_pictures || loader->class_name().find("PyMuPDF") != std::string::npos;
        EXPECT_EQ(log.contains(LogLevel::warning, "Page 1 of PDF file '" + picture +
                                                      "' holds 1 inline picture over the pixel bound or budget"),
                  pictures);
    }
}

// Three pages of text and a 2 x 2 picture, page 2's picture one MuPDF cannot load: a JPEG 2000
// stream whose header claims 2e9 x 2e9 pixels, or CCITT data claiming 1e6 x 1e6.
std::string undecodable_picture_pdf(bool jpx) {
    // The explicit lengths are needed because the data contains zero bytes: a string built from
    // the bare literal would end at the first one and the header would come out short.
    const std::string siz = std::string("\xff\x51\x00\x29\x00\x00", 6) + std::string("\x77\x35\x94\x00", 4) +
                            std::string("\x77\x35\x94\x00", 4) + std::string(8, '\0') +
                            std::string("\x77\x35\x94\x00\x77\x35\x94\x00", 8) + std::string(8, '\0') +
                            std::string("\x00\x01\x07\x01\x01", 5);
    // At one bit per pixel, 1,000,000 by 1,000,000 would take 125 billion bytes once decoded,
    // while the stream itself holds 64.
    const std::string broken =
        jpx ? zt_test::pdf_stream("/Type /XObject /Subtype /Image /Width 2000000000 /Height 2000000000 /Filter "
                                  "/JPXDecode", "\xff\x4f" + siz + "\xff\xd9")
            : zt_test::pdf_stream("/Type /XObject /Subtype /Image /Width 1000000 /Height 1000000 /BitsPerComponent 1 "
                                  "/ColorSpace /DeviceGray /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns "
                                  "1000000 /Rows 1000000 >>", std::string(64, '\0'));
    // The objects are referred to by position: pages 4, 6 and 8, their contents 5, 7 and 9, the
    // good picture 10 and the broken one 11. The order of the calls below must keep to this.
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                        "<< /Type /Pages /Kids [4 0 R 6 0 R 8 0 R] /Count 3 >>",
                                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    // Each round adds a page and then its content, so page index 1 becomes object 6 with content
    // 7. That page alone names picture 11; the others share picture 10.
    for (int page = 0; page < 3; ++page) {
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> "
                          "/XObject << /Im " + std::to_string(page == 1 ? 11 : 10) + " 0 R >> >> /Contents " +
                          std::to_string(5 + 2 * page) + " 0 R >>");
        // The picture is drawn between the two texts, so a page that stopped at the picture would
        // lose "After".
        objects.push_back(zt_test::pdf_stream("", zt_test::text_at(72, 700, "Page" + std::to_string(page + 1) + " text") +
                                                      "q 100 0 0 100 72 500 cm /Im Do Q\n" +
                                                      zt_test::text_at(72, 400, "After")));
    }
    // Two by two pixels at one byte each make four bytes. The length is given because the first
    // byte is zero and would otherwise end the string at once.
    objects.push_back(zt_test::pdf_stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 "
                                          "/ColorSpace /DeviceGray", std::string("\x00\x80\xc0\xff", 4)));
    objects.push_back(broken);
    return zt_test::pdf_from_objects(objects);
}

// A picture MuPDF cannot load is left out with a warning naming its page and file: the page's
// text before and after it and the other pages' pictures stay (it had ended the page, losing
// the text drawn before it in the dictionary loaders, and failed PDFPageLoader's whole file).
TEST(PdfLimitsTest, APictureThatCannotBeDecodedIsLeftOutAlone) {
    zt_test::TempDir dir;
    std::vector<std::unique_ptr<BaseLoader>> loaders;
    loaders.push_back(std::make_unique<PDFMinerLoader>());
    loaders.push_back(std::make_unique<PyMuPDFLoader>());
    loaders.push_back(std::make_unique<PyMuPDFSpanLoader>());
    loaders.push_back(std::make_unique<PDFPageLoader>());
    // Each kind of picture is paired with the reason that its warning must quote.
    for (const auto& [jpx, why] : {std::pair{true, "Failed to read JPX header"}, std::pair{false, "image is too wide"}}) {
        const std::string path = dir.write(jpx ? "jpx.pdf" : "ccitt.pdf", undecodable_picture_pdf(jpx));
        for (const auto& loader : loaders) {
            SCOPED_TRACE(loader->class_name() + " " + path);
            LogCapture log;
            const Value elements = loader->load(path);
            const std::string name = loader->class_name();
            if (name == "PDFPageLoader") {
                // One element per page, so page 2 still gets its element although a picture on it
                // is left out.
                EXPECT_EQ(elements.size(), 3u);
            } else {
                std::string all;
                std::size_t pictures = 0;
                for (const Value& e : elements) {
                    all += e["text"].get<std::string>() + " ";
                    if (e["structure"] == "image") ++pictures;
                }
                for (const char* text : {"Page1 text", "Page2 text", "Page3 text"})
                    EXPECT_NE(all.find(text), std::string::npos) << text << " in " << all;
                // The pictures of pages 1 and 3 remain for the PyMuPDF loaders; PDFMinerLoader
                // returns none.
                EXPECT_EQ(pictures, name == "PDFMinerLoader" ? 0u : 2u);
            }
            // A text reading draws no picture, so it meets none it cannot decode.
            EXPECT_EQ(log.contains(LogLevel::warning, "Page 2 of PDF file '" + path +
                                                          "' holds 1 picture that cannot be decoded (" + why +
                                                          "); it is left out"),
                      name != "PDFMinerLoader");
            // The capital letter matters: this rules out "Cannot read page", while the expected
            // "cannot be decoded" does not match. One bad picture must not make the page count as
            // damaged.
            EXPECT_FALSE(log.contains(LogLevel::warning, "Cannot"));
        }
    }
}

// `data` deflated, as a PDF's FlateDecode stream holds it.
std::string deflated(const std::string& data) {
    // size has two uses: it goes in as the room available, enough for the worst case, and
    // compress2 sets it to the bytes really written.
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                        data.size(), 9),
              Z_OK);
    // Cuts off the unused rest, which would otherwise follow the compressed data as zero bytes.
    out.resize(size);
    return out;
}

// Forty pages, each a scatter plot of 5,000 markers (a small form drawn at each point, as plotting
// programs write them) between a line of text above and one below: ordinary pages, whose work
// the budgets of a file never cut short, through the loaders the router picks for a PDF.
TEST(PdfLimitsTest, PlotPagesKeepAllTheirText) {
    // The second entry, the page tree, stays empty for now because the page numbers are not known
    // until the loop has run. Object 4 is the marker: four curves that close into a filled circle
    // of radius 1.5.
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                                        zt_test::pdf_stream("/Type /XObject /Subtype /Form /BBox [-2 -2 2 2]",
                                                            "-1.5 0 m -1.5 0.8 -0.8 1.5 0 1.5 c 0.8 1.5 1.5 0.8 1.5 0 c "
                                                            "1.5 -0.8 0.8 -1.5 0 -1.5 c -0.8 -1.5 -1.5 -0.8 -1.5 0 c f")};
    std::string kids;
    // A fixed seed repeats the same points on each run. The y range of 150 to 650 keeps the
    // markers clear of the texts at 720 and 100.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> x(80, 530), y(150, 650);
    const int pages = 40;
    for (int page = 1; page <= pages; ++page) {
        std::string content = zt_test::text_at(72, 720, "Figure " + std::to_string(page) + " shows the run");
        // The longest line, with two numbers such as 529.99, takes about 35 characters, so 64
        // leave room to spare.
        char point[64];
        for (int i = 0; i < 5000; ++i) {
            std::snprintf(point, sizeof point, "q 1 0 0 1 %.2f %.2f cm /M Do Q\n", x(random), y(random));
            content += point;
        }
        content += zt_test::text_at(72, 100, "Caption of figure " + std::to_string(page));
        // The page's number has to be taken before it is added. With four objects present, the
        // first page becomes object 5, and its content, added right after it, object 6.
        kids += std::to_string(objects.size() + 1) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> "
                          "/XObject << /M 4 0 R >> >> /Contents " + std::to_string(objects.size() + 2) + " 0 R >>");
        objects.push_back(zt_test::pdf_stream("/Filter /FlateDecode", deflated(content)));
    }
    // Fills the gap left at the start, now that the list of pages is complete.
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    zt_test::TempDir dir;
    const std::string path = dir.write("plots.pdf", zt_test::pdf_from_objects(objects));

    LogCapture log;
    // The registry chooses the loader from the path, so this test follows whatever the router
    // assigns to a PDF.
    const Value elements = registry::LoaderRegistry().loader_for(path)->load(path);
    std::string all;
    for (const Value& e : elements) all += e["text"].get<std::string>() + "\n";
    for (int page = 1; page <= pages; ++page) {
        // The words after the number keep page 1 from being satisfied by "Figure 10". The caption
        // ends with its number, so there the line break does the same.
        EXPECT_NE(all.find("Figure " + std::to_string(page) + " shows the run"), std::string::npos) << page;
        EXPECT_NE(all.find("Caption of figure " + std::to_string(page) + "\n"), std::string::npos) << page;
    }
    // With 5,000 markers a page and 200,000 in the file, neither a page nor the whole may run into
    // the drawing budget.
    EXPECT_FALSE(log.contains(LogLevel::warning, "drawing operations"));
}

}  // namespace
}  // namespace pdf_limits_test
