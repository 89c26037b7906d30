/*
 * Routes files written to a temporary directory, link strings and malformed arguments, and
 * compares the loader_type of each reply. Together the cases pin the order of decisions: the link
 * test comes first, then the check that the source is a regular file, then the extension, and last
 * the content. A source that none of these can place is answered with "uncategorized", while an
 * argument that is absent or not a string throws. Most checks go through a helper that builds a
 * new router per call; the test of kept records holds on to one router, because there the state
 * between calls is the subject.
 */
#include "zanth_tessel/wenra_router/loader_router.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/temp_dir.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"

namespace zanth_tessel::wenra_router {
namespace {

namespace fsys = std::filesystem;

// Small files that libmagic types as a WAV, an MP4 and a PNG.
const std::string kWav("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x80\x3e\0\0\x02\0\x10\0data\0\0\0\0", 44);
// The explicit length 32 (4 + 8 + 4 + 16) keeps the zero bytes; without it the string would end at
// its very first byte. The literal is split after \x18 because a hex escape swallows every hex
// digit that follows, and the f of ftyp is one.
const std::string kMp4("\0\0\0\x18" "ftypisom\0\0\x02\0isomiso2avc1mp41", 32);
const std::string kPdf = "%PDF-1.4\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n";

// The fixture is read at call time rather than during static initialization, so tests that need no
// image do not depend on it.
std::string png() { return fs::read_file(std::string(ZT_FIXTURES_DIR) + "/image/single.png"); }

// Uses a new router for each call, so nothing kept from one case can affect the next.
std::string routed(const std::string& source) {
    return LoaderRouter().route({source})["loader_type"].get<std::string>();
}

// The smallest record these tests use as a valid entry of an element list. Without its metadata
// the same record makes the whole list plain text, as JsonShapes checks.
Value element(const std::string& source_type) {
    return {{"text", "t"},
            {"metadata", {{"source", "s"}, {"source_type", source_type}, {"loaded_datetime", "2024-01-01 00:00:00"}}}};
}

// The extension is what follows the last dot of the last path component, so the dot in "dir.x/a"
// does not count. Leading dots belong to the name: "..json" has no extension, but "a..json" has
// "json". Case and spaces are kept, and so "PDF" and " pdf" are both different from "pdf".
TEST(LoaderRouter, Extension) {
    const std::pair<const char*, const char*> cases[] = {
        {"a.pdf", "pdf"},       {"dir.x/a", ""},     {"/tmp/a.b.csv", "csv"}, {".json", ""},
        {"..json", ""},         {"a..json", "json"}, {"noext", ""},           {"name.", ""},
        {"dir/.hidden.txt", "txt"}, {"a.PDF", "PDF"}, {"a. pdf", " pdf"},     {"", ""},
    };
    // The qualified call reaches the function; the plain name here is the expected value bound
    // from the table.
    for (const auto& [path, extension] : cases) EXPECT_EQ(loader_router::extension(path), extension) << path;
}

// Each file holds WAV bytes, so a router that looked at the content would answer audio_loader
// instead of the type listed here.
TEST(LoaderRouter, ExtensionsDecideWithoutOpeningTheFile) {
    zt_test::TempDir dir;
    const std::pair<const char*, const char*> cases[] = {
        {"a.pdf", "pdf_loader"},   {"a.docx", "docx_loader"}, {"a.pptx", "pptx_loader"}, {"a.xlsx", "xlsx_loader"},
        {"a.html", "html_loader"}, {"a.csv", "csv_loader"},   {"a.tsv", "csv_loader"},   {"a.psv", "csv_loader"},
        {"a.ssv", "csv_loader"},   {"a.b.csv", "csv_loader"},
    };
    for (const auto& [name, type] : cases) {
        std::string path = dir.write(name, kWav);  // the content would say audio
        EXPECT_EQ(routed(path), type) << name;
        ::chmod(path.c_str(), 0);  // never opened (for a non-root run)
        // Mode 0 takes away read permission but not the ability to stat the file, which depends on
        // the directory. The answer must therefore stay the same without any readable content.
        EXPECT_EQ(routed(path), type) << name;
    }
}

// Covers names whose extension is missing, not in the table, or in another case. NOTES.PDF does
// not match "pdf", and its content, though typed as a PDF, leads to no loader. PAGE.HTML misses
// "html" in the same way but is still text, so it ends as txt_loader.
TEST(LoaderRouter, ContentDecidesWhereTheExtensionDoesNot) {
    zt_test::TempDir dir;
    const struct {
        const char* name;
        // A std::string, because the WAV, MP4 and blob cases contain zero bytes at which a const
        // char* would be cut off.
        std::string content;
        const char* type;
    } cases[] = {
        {"clip.wav", kWav, "audio_loader"},
        {"clip.mp4", kWav, "audio_loader"},  // the audio probe comes first
        {"movie.mp4", kMp4, "video_loader"},
        {"movie", kMp4, "video_loader"},
        {"picture.png", png(), "image_loader"},
        {"picture.txt", png(), "image_loader"},
        {"notes.txt", "plain words\n", "txt_loader"},
        {"NOTES.PDF", kPdf, "uncategorized"},
        {"PAGE.HTML", "<html><body><p>x</p></body></html>\n", "txt_loader"},
        {".json", "some text\n", "txt_loader"},
        {"..json", "some text\n", "txt_loader"},
        {"name.", "some text\n", "txt_loader"},
        {"noext", "some text\n", "txt_loader"},
        {"blob.bin", std::string("\x00\x01\x02\x03\xFE\xFF", 6), "uncategorized"},
        {"empty", "", "uncategorized"},
    };
    for (const auto& c : cases) EXPECT_EQ(routed(dir.write(c.name, c.content)), c.type) << c.name;
}

// Every case has the extension .json, so only the shape of the content can change the answer. Text
// that fits none of the known shapes, or does not parse, falls back to txt_loader.
TEST(LoaderRouter, JsonShapes) {
    zt_test::TempDir dir;
    // "content" has to be an array, though it may be empty; the "docs content object" case puts an
    // object there and gets txt_loader.
    Value body = {{"content", Value::array()}};
    // The first tab is an empty object and the second carries the body, so a match requires the
    // search to pass over a tab that has no documentTab.
    Value docs_tabs = {{"documentId", "d"},
                       {"tabs", Value::array({Value::object(), {{"documentTab", {{"body", body}}}}})}};
    // A null tab is not passed over like an empty object: it ends the match, even though a usable
    // tab still follows it.
    Value null_tab_first = docs_tabs;
    null_tab_first["tabs"].insert(null_tab_first["tabs"].begin(), nullptr);
    // The same distinction one level down: an absent documentTab is skipped, but one that is
    // present and null makes the document plain text.
    Value null_document_tab = {{"documentId", 1}, {"tabs", Value::array({{{"documentTab", nullptr}}, {{"documentTab", {{"body", body}}}}})}};
    // The first record is valid and the second is not, which shows that one bad record
    // disqualifies the whole list.
    Value missing_metadata = Value::array({element("pdf"), {{"text", "t"}}});
    const struct {
        const char* what;
        std::string content;
        const char* type;
    } cases[] = {
        {"docs classic", json::dumps({{"documentId", "d"}, {"body", body}}), "google_docs_loader"},
        {"docs null id", json::dumps({{"documentId", nullptr}, {"body", body}}), "google_docs_loader"},
        {"docs second tab", json::dumps(docs_tabs), "google_docs_loader"},
        {"docs content object", json::dumps({{"documentId", "d"}, {"body", {{"content", Value::object()}}}}), "txt_loader"},
        {"docs null tab first", json::dumps(null_tab_first), "txt_loader"},
        {"docs null documentTab", json::dumps(null_document_tab), "txt_loader"},
        {"docs tabs object", json::dumps({{"documentId", "d"}, {"tabs", {{"documentTab", {{"body", body}}}}}}), "txt_loader"},
        {"no documentId", json::dumps({{"body", body}}), "txt_loader"},
        {"elements", json::dumps(Value::array({element("pdf"), element("docx")})), "json_elements_loader"},
        {"elements of html", json::dumps(Value::array({element("html")})), "json_elements_loader"},
        {"empty array", "[]", "json_elements_loader"},
        {"empty object", "{}", "json_elements_loader"},
        {"empty string", "\"\"", "json_elements_loader"},
        {"element without metadata", json::dumps(missing_metadata), "txt_loader"},
        {"page record", json::dumps({{"element_metadata", {{"source_type", "html"}}}, {"content", 5}}), "html_loader"},
        {"page record HTML", json::dumps({{"element_metadata", {{"source_type", "HTML"}}}}), "txt_loader"},
        {"page record pdf", json::dumps({{"element_metadata", {{"source_type", "pdf"}}}}), "txt_loader"},
        {"page record list", json::dumps({{"element_metadata", Value::array({"source_type"})}}), "txt_loader"},
        {"no element_metadata", json::dumps({{"content", "<p>x</p>"}}), "txt_loader"},
        {"duplicate key, last wins", R"({"element_metadata": {"source_type": "pdf", "source_type": "html"}})", "html_loader"},
        {"NaN and a lone surrogate", R"({"element_metadata": {"source_type": "html", "x": NaN, "y": "\udc00"}})", "html_loader"},
        {"byte-order mark", "\xEF\xBB\xBF[]", "txt_loader"},
        {"invalid UTF-8", "[\"\xFF\"]", "txt_loader"},
        {"truncated", "[{\"text\": \"a\", \"metad", "txt_loader"},
        {"deep", std::string(5000, '[') + std::string(5000, ']'), "txt_loader"},
        {"a number", "3", "uncategorized"},  // libmagic: application/octet-stream
    };
    // Each case overwrites the same data.json, so c.what is the only thing that tells failures
    // apart. The "deep" case opens 5000 arrays and must still come back as a normal reply.
    for (const auto& c : cases) EXPECT_EQ(routed(dir.write("data.json", c.content)), c.type) << c.what;

    LoaderRouter router;
    // Called directly, without the earlier steps of route. A missing file and a directory must
    // give false here rather than throw.
    EXPECT_TRUE(router.is_html_from_json(dir.write("page.json", json::dumps({{"element_metadata", {{"source_type", "html"}}}}))));
    EXPECT_FALSE(router.is_html_from_json(dir.file("missing.json")));
    EXPECT_FALSE(router.is_html_from_json(dir.str()));
}

// The host is matched as a whole and without regard to case, with or without a scheme. A port, a
// leading space, another subdomain or a longer host name breaks the match, while a trailing
// newline does not. "/no/such/file.pdf" shows that a known extension counts for nothing when the
// file does not exist.
TEST(LoaderRouter, LinksAndThingsThatAreNotFiles) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://www.youtube.com/watch?v=abc", "audio_loader"},
        {"youtu.be", "audio_loader"},
        {"HTTPS://WWW.YOUTUBE.COM/WATCH", "audio_loader"},
        {"https://youtube.com\n", "audio_loader"},
        {"https://music.youtube.com/watch", "uncategorized"},
        {"https://youtube.community/x", "uncategorized"},
        {"https://youtube.com:443/x", "uncategorized"},
        {" https://youtube.com/", "uncategorized"},
        {"https://example.com/page", "uncategorized"},
        {"", "uncategorized"},
        {"/no/such/file.pdf", "uncategorized"},
    };
    for (const auto& [source, type] : cases) EXPECT_EQ(routed(source), type) << source;
    // The length 7 keeps the embedded zero byte. The string ends in ".pdf" and is still not routed
    // by its extension.
    EXPECT_EQ(routed(std::string("a\0b.pdf", 7)), "uncategorized");
    // 1 << 20 is 1048576 characters, far beyond the length of path that Linux accepts. The failed
    // lookup has to turn into a reply, not an exception.
    EXPECT_EQ(routed(std::string(1 << 20, 'a')), "uncategorized");
    // The host would match, but the byte \xFF makes the source invalid UTF-8, and that rules out
    // the link.
    EXPECT_EQ(routed("https://youtu.be/\xFF"), "uncategorized");
    // Unlike an unusable string, an argument of the wrong type or no argument at all is an error
    // of the caller and throws.
    EXPECT_THROW(LoaderRouter().route({5}), TypeError);
    EXPECT_THROW(LoaderRouter().route({nullptr}), TypeError);
    EXPECT_THROW(LoaderRouter().route({}), TypeError);
}

TEST(LoaderRouter, KeepsTheRecordsOfAnElementListWhenAsked) {
    zt_test::TempDir dir;
    std::string list = dir.write("list.json", "[{\"text\": \"x\", \"metadata\": {\"source\": \"a\", \"source_type\": \"txt\", "
                                              "\"loaded_datetime\": \"2024-01-01 00:00:00\"}}]");
    std::string notes = dir.write("notes.txt", "words\n");
    LoaderRouter router;
    EXPECT_EQ(router.route({list})["loader_type"], "json_elements_loader");
    EXPECT_FALSE(router.take_json_elements());  // off by default
    // Keeping applies to routes made after this call; the list routed above left nothing to take.
    router.keep_json_elements(true);
    router.route({list});
    auto kept = router.take_json_elements();
    // ASSERT rather than EXPECT, since the lines below dereference the optional.
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->source, list);
    // The stamp is compared with a newly read one, so the file must not be written between the
    // route and this line.
    EXPECT_EQ(kept->stamp, *fs::file_stamp(list));
    ASSERT_EQ(kept->elements.size(), 1u);
    EXPECT_EQ(kept->elements[0].text, "x");
    EXPECT_FALSE(router.take_json_elements());  // taken
    router.route({list});
    // The second route finds no element list, yet it still has to clear what the first one kept.
    // Otherwise a caller could take records that belong to another source.
    router.route({notes});
    EXPECT_FALSE(router.take_json_elements());  // dropped by the next route
}

// Files that report a size of 0 and hold text (those under /proc) are typed by what they hold.
TEST(LoaderRouter, FilesThatReportNoSizeAreTypedByTheirContent) {
    // The links give the /proc files names with a chosen extension: "txt" goes straight to the
    // content, while "json" first has to fail as JSON before it counts as text.
    zt_test::TempDir dir;
    ASSERT_EQ(::symlink("/proc/self/status", dir.file("x.txt").c_str()), 0);
    ASSERT_EQ(::symlink("/proc/self/status", dir.file("y.json").c_str()), 0);
    EXPECT_EQ(routed(dir.file("x.txt")), "txt_loader");
    EXPECT_EQ(routed(dir.file("y.json")), "txt_loader");
    // One that would run to hundreds of gigabytes is read only up to the cap.
    ASSERT_EQ(::symlink("/proc/self/pagemap", dir.file("z.json").c_str()), 0);
    EXPECT_EQ(routed(dir.file("z.json")), "uncategorized");
}

// Only regular files are routed, after symbolic links are followed. A directory and a dangling
// link stay uncategorized in spite of their .pdf names.
TEST(LoaderRouter, FileSystemEntries) {
    zt_test::TempDir dir;
    std::string target = dir.write("target.bin", "x");
    fsys::create_directory(dir.file("folder.pdf"));
    fsys::create_symlink(target, dir.file("link.pdf"));
    fsys::create_symlink(dir.file("gone"), dir.file("broken.pdf"));
    // Opening a FIFO for reading blocks until a writer appears, and there is none here. The router
    // has to turn it down by its file type, or this test would hang.
    ASSERT_EQ(::mkfifo(dir.file("pipe.json").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    EXPECT_EQ(routed(dir.file("folder.pdf")), "uncategorized");
    // The extension comes from the name of the link, not from target.bin, to which it points.
    EXPECT_EQ(routed(dir.file("link.pdf")), "pdf_loader");
    EXPECT_EQ(routed(dir.file("broken.pdf")), "uncategorized");
    EXPECT_EQ(routed(dir.file("pipe.json")), "uncategorized");
    EXPECT_EQ(routed(dir.file("pipe")), "uncategorized");
    // A name that is not valid UTF-8 is still a file.
    EXPECT_EQ(routed(dir.write("bad\xFFname.csv", "a,b\n")), "csv_loader");

    // The link test runs first, also for a relative path that names a file.
    auto previous = fsys::current_path();
    fsys::current_path(dir.path());
    // The relative path then reads both as a link without a scheme and as an existing PDF;
    // pdf_loader would mean that the file test had won.
    fsys::create_directory("youtu.be");
    fs::write_file_atomic("youtu.be/clip.pdf", "x");
    // The working directory belongs to the whole process, so the result is stored and the old
    // directory restored before the check.
    std::string type = routed("youtu.be/clip.pdf");
    fsys::current_path(previous);
    EXPECT_EQ(type, "audio_loader");
}

TEST(LoaderRouter, LogsTheTwoDebugLinesWithAddressesRedacted) {
    zt_test::TempDir dir;
    std::string path = dir.write("a.csv", "a\n");
    // Created before the routes, because it has to be in place when they log.
    zanth_core::LogCapture logs;
    routed(path);
    routed("https://youtube.com/watch?v=1&key=secret");
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::debug, "Routing source: " + path));
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::debug, "Successfully routed source: " + path + " to loader type: csv_loader"));
    EXPECT_TRUE(logs.contains(zanth_core::LogLevel::debug, "Successfully routed source: https://youtube.com/watch?v=1&key=*** to loader type: audio_loader"));
    // Looks through every captured record, so the line logged at the start of a route is covered
    // as well as the one at its end.
    for (const auto& record : logs.records()) EXPECT_EQ(record.message.find("secret"), std::string::npos);
}

}  // namespace
}  // namespace zanth_tessel::wenra_router
