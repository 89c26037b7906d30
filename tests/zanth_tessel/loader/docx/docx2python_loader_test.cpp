/*
 * Tests DOCX2PythonLoader on small packages assembled from strings of WordprocessingML. The
 * helpers return markup for runs, paragraphs, tables, pictures and note references, and they nest,
 * so a test writes its body as one expression. The fixture zips that body with its relationships
 * and extra parts, loads the file and can flatten the result to "structure:text" lines. The tests
 * then follow how pictures, notes and anchors inside the text turn into media references,
 * bracketed note text and Markdown links. One test calls the note step directly, in order to set
 * its size limit.
 */
#include "zanth_tessel/loader/docx/docx2python_loader.hpp"

#include <gtest/gtest.h>

#include "common/ooxml_builder.hpp"
#include "common/temp_dir.hpp"
#include "formats/ooxml/docx_reading.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/digest.hpp"
#include "zanth_tessel/loader/exception.hpp"
#include "zanth_tessel/model/media.hpp"

namespace zanth_tessel::loader::docx2python_loader_test {
namespace {

// The text goes into the XML as it stands, so a caller must escape markup characters first. The
// xml:space attribute keeps leading and trailing spaces, on which several expected texts depend.
std::string R(const std::string& text) { return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>"; }
// The argument is finished run markup, not plain text, so one paragraph can mix runs, pictures,
// links and note references.
std::string P(const std::string& inner, const std::string& style = "") {
    std::string ppr = style.empty() ? "" : "<w:pPr><w:pStyle w:val=\"" + style + "\"/></w:pPr>";
    return "<w:p>" + ppr + inner + "</w:p>";
}
// The id must be defined in the relationships of the part that holds the picture: the document's
// own for body text, the header's own for a header.
std::string PIC(const std::string& rid) {
    return "<w:r><w:drawing><wp:inline><a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip r:embed=\"" + rid +
           "\"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>";
}
std::string FN(const std::string& id) { return "<w:r><w:footnoteReference w:id=\"" + id + "\"/></w:r>"; }
std::string EN(const std::string& id) { return "<w:r><w:endnoteReference w:id=\"" + id + "\"/></w:r>"; }
// Cell properties such as gridSpan and vMerge must come before the content, so they are passed
// apart from it.
std::string TC(const std::string& inner, const std::string& props = "") {
    return "<w:tc>" + (props.empty() ? "" : "<w:tcPr>" + props + "</w:tcPr>") + inner + "</w:tc>";
}
std::string TBL(const std::string& rows) { return "<w:tbl>" + rows + "</w:tbl>"; }
std::string TR(const std::string& cells) { return "<w:tr>" + cells + "</w:tr>"; }

// Builds the media object from the same raw bytes a test stores in the package, so the expected id
// is computed and not written down as a constant.
std::string media_id(const std::string& bytes) {
    return model::Media(model::MediaType::IMAGE, digest::base64_encode(bytes), model::MediaContentType::BASE64).media_id();
}

// A separator entry with id -1 is put ahead of the given notes, as word processors do. Its "---"
// must not turn up in a loaded text. Each item pairs an id with paragraph markup, and the tag
// gains an "s" to name the root element.
std::string notes(const std::string& tag, const std::vector<std::pair<std::string, std::string>>& items) {
    std::string inner = "<w:" + tag + " w:type=\"separator\" w:id=\"-1\">" + P(R("---")) + "</w:" + tag + ">";
    for (const auto& [id, body] : items) inner += "<w:" + tag + " w:id=\"" + id + "\">" + body + "</w:" + tag + ">";
    return zt_test::docx_margin(tag + "s", inner);
}

class DOCX2PythonLoaderTest : public ::testing::Test {
protected:
    // Each relationship is a triple of id, type and target. The file is rewritten under the same
    // name on every call, so one test may load several bodies in turn.
    Value load(const std::string& body, std::vector<std::vector<std::string>> rels = {}, zt_test::Parts extra = {},
               bool duplicate = true) {
        std::string path = dir_.file("d.docx");
        zt_test::write_zip(path, zt_test::docx_package(body, rels, std::move(extra)));
        return DOCX2PythonLoader(duplicate).load(path);
    }
    static std::vector<std::string> texts(const Value& out) {
        std::vector<std::string> t;
        for (const Value& e : out) t.push_back(e["structure"].get<std::string>() + ":" + e["text"].get<std::string>());
        return t;
    }
    zt_test::TempDir dir_;
};

TEST_F(DOCX2PythonLoaderTest, BodySectionsHeadersAndFooters) {
    // The header repeats a line around an empty paragraph. All three must come back as elements of
    // their own, so neither repetition nor blankness drops a header paragraph.
    zt_test::Parts margins{{"word/header1.xml", zt_test::docx_margin("hdr", P(R("Head  ")) + "<w:p/>" + P(R("Head  ")))},
                           {"word/footer1.xml", zt_test::docx_margin("ftr", P(R("Foot")))}};
    // The three tables differ on purpose: the two-column one stays a table, the one with a single
    // column becomes plain text, and the one with blank cells only gives no element.
    Value out = load(P(R("Title"), "Title") + P(R("  lead and trail  ")) + "<w:p/>" +
                         TBL(TR(TC(P(R("a"))) + TC(P(R("b")))) + TR(TC(P(R("c")) + P(R("d"))) + TC(P(R(" "))))) +
                         TBL(TR(TC(P(R("one column"))))) + TBL(TR(TC(P(R(" "))) + TC("<w:p/>"))) + P(R("after")) +
                         "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rIdH\"/>"
                         "<w:footerReference w:type=\"default\" r:id=\"rIdF\"/></w:sectPr>",
                     {{"rIdH", "header", "header1.xml"}, {"rIdF", "footer", "footer1.xml"}}, margins);
    // Header text keeps its trailing spaces while body text loses them and keeps the leading ones.
    // The cell with two paragraphs is spread over two lines of the Markdown table, the second with
    // an empty row label, while its raw cell below stays one string, "c\nd".
    EXPECT_EQ(texts(out), (std::vector<std::string>{
                              "header:Head  ", "header:", "header:Head  ", "uncategorized:Title",
                              "uncategorized:  lead and trail", "uncategorized:",
                              "table:|    | 0   | 1   |\n|---:|:----|:----|\n|  0 | a   | b   |\n|  1 | c   |     |\n|    | d   |     |",
                              "uncategorized:one column", "uncategorized:after", "footer:Foot"}));
    EXPECT_EQ(out[3]["metadata"]["style_name"], "Title");
    // A body paragraph that names no style is recorded as "Normal", whereas header elements carry
    // no style name at all.
    EXPECT_EQ(out[4]["metadata"]["style_name"], "Normal");
    EXPECT_FALSE(out[0]["metadata"].contains("style_name"));
    EXPECT_EQ(out[6]["metadata"]["raw_table"], Value::parse(R"([["a","b"],["c\nd",""]])"));
}

TEST_F(DOCX2PythonLoaderTest, MergedCellsDuplicatedOrNot) {
    // X spans two grid columns and Y two rows. With duplication the merged text fills each grid
    // position it covers; without it the text stands only in the first position, and the others
    // are empty but still present, so rows keep three cells.
    std::string body = TBL(TR(TC(P(R("X")), "<w:gridSpan w:val=\"2\"/>") + TC(P(R("Y")), "<w:vMerge w:val=\"restart\"/>")) +
                           TR(TC(P(R("a"))) + TC(P(R("b"))) + TC("<w:p/>", "<w:vMerge/>"))) + "<w:sectPr/>";
    EXPECT_EQ(load(body)[0]["metadata"]["raw_table"], Value::parse(R"([["X","X","Y"],["a","b","Y"]])"));
    Value plain = load(body, {}, {}, false)[0]["metadata"]["raw_table"];
    EXPECT_EQ(plain, Value::parse(R"([["X","","Y"],["a","b",""]])"));
}

TEST_F(DOCX2PythonLoaderTest, PicturesBecomeMediaReferencesAndImageElements) {
    // The ids and file names are chosen so that "rId1" begins "rId10" and "image1" begins
    // "image10". Replacing by a mere prefix would put the wrong picture in the text.
    std::vector<std::vector<std::string>> rels{{"rId1", "image", "media/image1.png"},
                                               {"rId10", "image", "media/image10.png"},
                                               {"rIdH", "header", "header1.xml"}};
    // The header names the first picture through its own relationship file under another id, so
    // the lookup has to use the part in which the picture stands.
    zt_test::Parts extra{{"word/media/image1.png", "first picture"},
                         {"word/media/image10.png", "tenth picture"},
                         {"word/header1.xml", zt_test::docx_margin("hdr", P(R("logo") + PIC("rIdHdr")) + P(R("plain")))},
                         {"word/_rels/header1.xml.rels", zt_test::rels({{"rIdHdr", "image", "media/image1.png"}})}};
    // The first paragraph shows one picture twice, the second shows two in reverse order of their
    // ids, and the table holds one in a cell.
    Value out = load(P(R("twice ") + PIC("rId1") + R(" and ") + PIC("rId1")) + P(R("both ") + PIC("rId10") + PIC("rId1")) +
                         P(R("none")) + TBL(TR(TC(P(PIC("rId10"))) + TC(P(R("cell"))))) +
                         "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rIdH\"/></w:sectPr>",
                     rels, extra);
    std::string id1 = "[" + media_id("first picture") + "]", id10 = "[" + media_id("tenth picture") + "]";
    // Image elements follow directly after the element that shows them, one for each distinct
    // picture, in order of appearance. In the table, "0" and 24 spaces make a column of 25
    // characters, and the rule beneath it has a colon and 26 dashes to cover that width and two
    // padding spaces.
    EXPECT_EQ(texts(out), (std::vector<std::string>{"header:logo" + id1, "image:" + id1, "header:plain",
                                                    "uncategorized:twice " + id1 + " and " + id1, "image:" + id1,
                                                    "uncategorized:both " + id10 + id1, "image:" + id10, "image:" + id1,
                                                    "uncategorized:none",
                                                    // Laid out before the marker (one character longer) became the reference.
                                                    "table:|    | 0" + std::string(24, ' ') + " | 1    |\n"
                                                    "|---:|:" + std::string(26, '-') + "|:-----|\n"
                                                    "|  0 | " + id10 + " | cell |",
                                                    "image:" + id10}));
    // The picture appears twice in this paragraph's text but is listed once in its media.
    EXPECT_EQ(out[3]["metadata"]["media"].size(), 1u);
    EXPECT_EQ(out[5]["metadata"]["media"].size(), 2u);
    EXPECT_EQ(out[5]["metadata"]["media"][0]["media_id"], media_id("tenth picture"));
    EXPECT_EQ(out[4]["metadata"]["media"][0]["media_content"], digest::base64_encode("first picture"));
    EXPECT_FALSE(out[8]["metadata"].contains("media"));
    // The table's raw cells show the reference too, not the reader's marker.
    EXPECT_EQ(out[9]["metadata"]["raw_table"], Value::parse("[[\"" + id10 + "\",\"cell\"]]"));
    EXPECT_EQ(out[10]["metadata"].size(), 4u);
}

TEST_F(DOCX2PythonLoaderTest, NotesAreFoundByTheirId) {
    // Ids as a word processor writes them (LibreOffice starts at 2); a note of two paragraphs is
    // one note, so the next one keeps its own text.
    std::vector<std::vector<std::string>> rels{{"rIdFn", "footnotes", "footnotes.xml"}, {"rIdEn", "endnotes", "endnotes.xml"},
                                               {"rIdL", "hyperlink", "https://e.com/n"}};
    zt_test::Parts extra{
        {"word/footnotes.xml", notes("footnote", {{"2", P(R(" First, part one")) + "<w:p/>" + P(R("part two"))},
                                                  {"3", P(R("Second ") + "<w:hyperlink r:id=\"rIdL\">" + R("link") + "</w:hyperlink>")},
                                                  {"10", P(R("Tenth"))}})},
        {"word/_rels/footnotes.xml.rels", zt_test::rels({{"rIdL", "hyperlink", "https://e.com/n"}})},
        {"word/endnotes.xml", notes("endnote", {{"2", P(R("End note"))}})}};
    // Reference 99 has no note behind it and must keep its marker. Footnote 2 and endnote 2 share
    // a number but are looked up separately.
    Value out = load(P(R("a") + FN("2") + R(" b") + FN("3") + R(" c") + FN("10") + R(" d") + FN("99") + R(" e") + EN("2")) +
                         TBL(TR(TC(P(R("cell") + FN("10"))) + TC(P(R("x"))))) + "<w:sectPr/>",
                     rels, extra);
    // The first note loses its leading space and its empty middle paragraph, and its other two
    // paragraphs are joined by a line break within one pair of brackets.
    EXPECT_EQ(out[0]["text"], "a[First, part one\npart two] b[Second [link](https://e.com/n)] c[Tenth] d----footnote99---- e[End note]");
    EXPECT_EQ(out[1]["metadata"]["raw_table"], Value::parse(R"([["cell[Tenth]","x"]])"));
}

TEST_F(DOCX2PythonLoaderTest, AMarkerInANoteIsReplacedByALaterNoteOnly) {
    // Notes are taken in id order: note 2 quotes note 3 (replaced), note 3 quotes note 2 (kept).
    std::vector<std::vector<std::string>> rels{{"rIdFn", "footnotes", "footnotes.xml"}};
    zt_test::Parts extra{{"word/footnotes.xml", notes("footnote", {{"3", P(R("three") + FN("2"))}, {"2", P(R("two") + FN("3"))}})}};
    // For the first reference, note 2 goes in as "two" with the marker of note 3, and then note 3
    // replaces that marker with "three" and the marker of note 2. Note 2 has had its turn by then,
    // so the last marker stays and two notes that cite each other cannot expand without end.
    Value out = load(P(R("x") + FN("2") + R(" y") + FN("3")) + "<w:sectPr/>", rels, extra);
    EXPECT_EQ(out[0]["text"], "x[two[three----footnote2----]] y[three----footnote2----]");
}

// A note written out at every reference counts against the document's text: past it the
// references keep their markers, with one warning naming the file (a 40 KB file citing a 15 KB
// note 100,000 times wrote 1.5 GB). Nested notes count as they are written out too.
TEST_F(DOCX2PythonLoaderTest, NotesRepeatedAtTheirReferencesAreCounted) {
    // The using-declaration makes the inherited step callable from the test, which can then pass a
    // byte limit of its own.
    struct Exposed : DOCX2PythonLoader {
        using DOCX2PythonLoader::append_endnote_footnote_information;
    };
    std::vector<std::vector<std::string>> rels{{"rIdFn", "footnotes", "footnotes.xml"}};
    zt_test::Parts extra{{"word/footnotes.xml", notes("footnote", {{"1", P(R(std::string(100, 'n')))}})}};
    const std::string path = dir_.file("notes.docx");
    zt_test::write_zip(path, zt_test::docx_package(P(R("x") + FN("1")) + "<w:sectPr/>", rels, std::move(extra)));
    const ooxml::DocxReading doc(path);
    const model::ElementMetadata metadata(path, "docx", "2026-01-01 00:00:00");
    std::vector<model::Element> elements;
    // The markers are written straight into the texts, so the document is needed only as the
    // source of the notes.
    for (int i = 0; i < 10; ++i) elements.emplace_back("p" + std::to_string(i) + "----footnote1----", metadata);
    zanth_core::LogCapture log;
    // Room for the paragraphs and four copies of the note (102 bytes each with its brackets).
    const auto out = Exposed().append_endnote_footnote_information(elements, doc, 10 * 19 + 4 * 102 + 50);
    const std::string note = "[" + std::string(100, 'n') + "]";
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(out[i].text, "p" + std::to_string(i) + (i < 4 ? note : "----footnote1----")) << i;
    EXPECT_TRUE(log.contains(zanth_core::LogLevel::warning,
                             "DOCX file '" + path + "': its notes, written out at each reference, pass 648 bytes of "
                             "text; the references past them keep their markers"));
    zanth_core::LogCapture quiet;
    // With the default limit there is room for all ten copies, so the last element, which kept its
    // marker above, now shows the note and no warning is logged.
    EXPECT_EQ(Exposed().append_endnote_footnote_information(elements, doc)[9].text, "p9" + note);
    EXPECT_FALSE(quiet.contains(zanth_core::LogLevel::warning, "notes"));
}

TEST_F(DOCX2PythonLoaderTest, HyperlinksBecomeMarkdownLinks) {
    // An anchor is converted only when its tag is lower case, its href is in double quotes and its
    // content is plain text; otherwise the text stays untouched. Other attributes are dropped, and
    // of two href values the last one wins.
    struct Case {
        const char* text;
        const char* want;
    } cases[] = {
        {"<a class=\"x\" href=\"u\" id=\"y\">t</a>", "[t](u)"},
        {"<a href=\"u1\">one</a><a href=\"u2\">two</a>", "[one](u1)[two](u2)"},
        {"<a href=\"u\"></a>", "[](u)"},
        {"<a\nhref=\"u\">t</a>", "[t](u)"},
        {"<A href=\"u\">t</A>", "<A href=\"u\">t</A>"},
        {"<a href='u'>t</a>", "<a href='u'>t</a>"},
        {"<a href=\"u\"><b>t</b></a>", "<a href=\"u\"><b>t</b></a>"},
        {"<a href=\"first\" href=\"last\">t</a>", "[t](last)"},
    };
    std::string body;
    // Escaping makes the anchors reach the loader as literal text typed in the document, not as
    // XML elements. The ampersand is not handled, so a case containing one would need that added.
    auto escape = [](std::string s) {
        std::string out;
        for (char c : s) out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '"' ? "&quot;" : std::string(1, c);
        return out;
    };
    for (const Case& c : cases) body += P(R(escape(c.text)));
    // The reader's own anchors, from hyperlink elements.
    body += P(R("see ") + "<w:hyperlink r:id=\"rIdL\">" + R("site") + "</w:hyperlink>") + "<w:sectPr/>";
    // The target is written as XML, so its "&amp;" must come back as a plain "&" in the link.
    Value out = load(body, {{"rIdL", "hyperlink", "https://e.com/?a=1&amp;b=2"}});
    // Each case is one paragraph and becomes one element, so index i refers to the same entry in
    // both lists.
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(out[i]["text"], cases[i].want) << cases[i].text;
    EXPECT_EQ(out.back()["text"], "see [site](https://e.com/?a=1&b=2)");
}

TEST_F(DOCX2PythonLoaderTest, GuardAndSource) {
    EXPECT_THROW(DOCX2PythonLoader().load(dir_.file("a.doc")), UnsupportedFileExtensionError);
    // Only the last extension counts, so a .docx in the middle of the name does not help.
    EXPECT_THROW(DOCX2PythonLoader().load(dir_.file("a.docx.bak")), UnsupportedFileExtensionError);
    std::string path = dir_.file("Mixed.Docx");
    // The mixed-case extension must pass the same guard that refuses the two names above.
    zt_test::write_zip(path, zt_test::docx_package(P(R("x")) + "<w:sectPr/>"));
    Value out = DOCX2PythonLoader().load(path, Value::array(), {{"original_source", "https://e.com/x.docx"}});
    EXPECT_EQ(out[0]["metadata"]["source"], "https://e.com/x.docx");
    EXPECT_EQ(DOCX2PythonLoader().load(path, nullptr, {{"original_source", ""}})[0]["metadata"]["source"], "Mixed.Docx");
}

}  // namespace
}  // namespace zanth_tessel::loader::docx2python_loader_test
