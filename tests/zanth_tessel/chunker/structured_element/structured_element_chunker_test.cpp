#include "zanth_tessel/chunker/structured_element/structured_element_chunker.hpp"

#include <gtest/gtest.h>

#include "common/temp_dir.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"
#include "support/text.hpp"
#include "zanth_tessel/chunker/structured_element.hpp"
#include "zanth_tessel/chunker/table/table_chunker.hpp"
#include "zanth_tessel/loader/txt/txt_loader.hpp"

namespace zt = zanth_tessel;
using zt::Kwargs;
using zt::Value;
using zt::chunker::ChunkEnricher;
using zt::chunker::RecursiveCharacterTextSplitter;
using zt::chunker::StructuredElementChunker;
using zt::chunker::TableChunker;
using zt::model::Element;
using Strings = std::vector<std::string>;

namespace {

const char* const kSuffix = "-StructuredElementChunker-1800-360-4000-0-markdown-True";

Value element(const std::string& text, const std::string& structure, Value extra = Value::object(),
              const std::string& source = "doc.txt", const std::string& source_type = "txt") {
    Value metadata = {{"source", source}, {"source_type", source_type}, {"loaded_datetime", "2024-01-01 00:00:00"}};
    for (auto& [key, value] : extra.items()) metadata[key] = value;
    return {{"text", text}, {"structure", structure}, {"metadata", metadata}};
}

Strings texts(const Value& chunks) {
    Strings out;
    for (const auto& c : chunks) out.push_back(c["text"].get<std::string>());
    return out;
}

Strings structures(const Value& chunks) {
    Strings out;
    for (const auto& c : chunks) out.push_back(c["structure"].get<std::string>());
    return out;
}

std::shared_ptr<RecursiveCharacterTextSplitter> splitter(std::int64_t size, std::int64_t overlap = 0) {
    return std::make_shared<RecursiveCharacterTextSplitter>(
        Strings{"\n#", "\n\n", "\n", ". ", "! ", "? ", ", ", " ", ""}, size, overlap);
}

// A splitter that returns fixed pieces, as a host's splitter might.
class FixedSplitter : public zt::chunker::TextSplitter {
public:
    explicit FixedSplitter(Strings pieces) : pieces_(std::move(pieces)) {}
    Strings split_text(std::string_view) const override { return pieces_; }

private:
    Strings pieces_;
};

// Records the "n" of each chunk's source elements in the chunk's metadata.
Kwargs recording_enricher() {
    Kwargs kwargs;
    kwargs.set_object("enrich_chunk", ChunkEnricher([](Element chunk, zt::chunker::ChunkSources sources) {
        Value ns = Value::array();
        for (const auto& s : sources) ns.push_back(s.metadata.get("n"));
        chunk.metadata.set("sources", ns);
        return chunk;
    }));
    return kwargs;
}

class Steps : public StructuredElementChunker {
public:
    using StructuredElementChunker::StructuredElementChunker;
    using StructuredElementChunker::combine_elements_text_with_marking;
    using StructuredElementChunker::split_by_heading;
};

}  // namespace

TEST(StructuredElementChunker, DefaultsAreSharedAndNameTheChunkIds) {
    StructuredElementChunker a, b;
    EXPECT_EQ(a.text_splitter(), b.text_splitter());
    EXPECT_EQ(a.table_chunker(), b.table_chunker());
    EXPECT_EQ(a.text_splitter()->chunk_size(), 1800);
    EXPECT_EQ(a.text_splitter()->chunk_overlap(), 360);
    EXPECT_EQ(a.table_chunker()->settings(), (Value{{"chunk_size", 4000}, {"chunk_overlap", 0}, {"table_format", "markdown"}}));
    EXPECT_TRUE(a.is_parent_structure_info_included());
    EXPECT_FALSE(a.enable_smart_bypass());
    EXPECT_EQ(a.small_document_threshold_chars(), 5000);
    EXPECT_EQ(a.medium_document_threshold_chars(), 25000);

    StructuredElementChunker own_table({.table_chunker = std::make_shared<TableChunker>(100)});
    EXPECT_EQ(own_table.text_splitter(), a.text_splitter());
    EXPECT_NE(own_table.table_chunker(), a.table_chunker());

    Value chunks = a.chunk(Value::array({element("body", "paragraph")}));
    ASSERT_EQ(chunks.size(), 1u);
    const Value& m = chunks[0]["metadata"];
    std::string file_id = zt::digest::sha256_hex("body");
    EXPECT_EQ(m["file_id"], file_id);
    EXPECT_EQ(m["chunk_id"], file_id + kSuffix + "-1");
    EXPECT_TRUE(m["previous_chunk"].is_null());
    EXPECT_TRUE(m["next_chunk"].is_null());
    EXPECT_TRUE(m.contains("parent_chunk") && m["parent_chunk"].is_null());
    EXPECT_TRUE(m.contains("children_chunk") && m["children_chunk"].is_null());
}

TEST(StructuredElementChunker, FiltersStructures) {
    Value input = Value::array({element("h", "header"), element("p", "paragraph"), element("f", "footer"),
                                element("n", "footnote"), element("pg", "page"), element("t", "table")});
    StructuredElementChunker chunker;
    EXPECT_EQ(structures(chunker.chunk(input)), (Strings{"uncategorized", "table"}));
    Value only_table = chunker.chunk(input, {{"excluded_structures", Value::array({"table"})}});
    EXPECT_EQ(texts(only_table), (Strings{"h\n\np\n\nf\n\nn", "pg"}));
    EXPECT_EQ(structures(chunker.chunk(input, {{"excluded_structures", Value::array()}})),
              (Strings{"uncategorized", "page", "table"}));
    EXPECT_EQ(chunker.chunk(Value::array({element("h", "header"), element("i", "image")})), Value::array());
    EXPECT_EQ(chunker.chunk(Value::array()), Value::array());
    EXPECT_THROW(chunker.chunk(input, {{"excluded_structures", "table"}}), zt::TypeError);
}

TEST(StructuredElementChunker, RendersHeadingMarks) {
    Steps steps;
    auto elements = Element::from_list_dict(Value::array(
        {element("T", "title"), element("H6", "heading 6"), element("G", "heading"), element("P", "paragraph")}));
    EXPECT_EQ(steps.combine_elements_text_with_marking(elements), "# T\n####### H6\n# G\nP\n\n");
    EXPECT_EQ(steps.combine_elements_text_with_marking({}), "");
}

TEST(StructuredElementChunker, MapsPiecesToTheirElementsByOffset) {
    // The second piece repeats the first one's text; it comes from the second element.
    Value input = Value::array({element("alpha beta", "paragraph", {{"n", 0}}),
                                element("alpha beta", "paragraph", {{"n", 1}}),
                                element("gamma", "paragraph", {{"n", 2}})});
    StructuredElementChunker chunker({.text_splitter = splitter(12), .is_parent_structure_info_included = false});
    Value chunks = chunker.chunk(input, recording_enricher());
    EXPECT_EQ(texts(chunks), (Strings{"alpha beta", "alpha beta", "gamma"}));
    EXPECT_EQ(chunks[0]["metadata"]["sources"], Value::array({0}));
    EXPECT_EQ(chunks[1]["metadata"]["sources"], Value::array({1}));
    EXPECT_EQ(chunks[2]["metadata"]["sources"], Value::array({2}));

    // A piece that runs across the blank line between two paragraphs spans both.
    Value two = Value::array({element("I really want to eat an apple.", "paragraph", {{"n", 0}}),
                              element("But tomorrow, I will eat a banana.", "paragraph", {{"n", 1}})});
    StructuredElementChunker overlapping(
        {.text_splitter = std::make_shared<RecursiveCharacterTextSplitter>(Strings{" ", ""}, 40, 20)});
    chunks = overlapping.chunk(two, recording_enricher());
    ASSERT_GE(chunks.size(), 2u);
    bool spans_both = false;
    for (const auto& c : chunks) spans_both = spans_both || c["metadata"]["sources"] == Value::array({0, 1});
    EXPECT_TRUE(spans_both);
    EXPECT_EQ(chunks.back()["metadata"]["sources"], Value::array({1}));
}

TEST(StructuredElementChunker, APieceMissingFromTheTextFails) {
    StructuredElementChunker chunker({.text_splitter = std::make_shared<FixedSplitter>(Strings{"body", "it's gone"})});
    try {
        chunker.chunk(Value::array({element("body", "paragraph")}));
        FAIL();
    } catch (const zt::ValueError& e) {
        EXPECT_STREQ(e.what(), "Chunk \"it's gone\" not found in the provided elements.");
    }
}

TEST(StructuredElementChunker, NonTextElementsKeepTheirPlace) {
    Value input = Value::array({element("[image_1]", "image", {{"n", 9}}), element("one", "paragraph", {{"n", 0}}),
                                element("[image_2]", "image", {{"n", 8}}), element("two", "paragraph", {{"n", 1}})});
    StructuredElementChunker chunker;
    Value chunks = chunker.chunk(input, recording_enricher().set("excluded_structures", Value::array()));
    EXPECT_EQ(texts(chunks), (Strings{"[image_1]", "one", "[image_2]", "two"}));
    EXPECT_EQ(structures(chunks), (Strings{"image", "uncategorized", "image", "uncategorized"}));
    EXPECT_FALSE(chunks[0]["metadata"].contains("sources"));
    EXPECT_EQ(chunks[0]["metadata"]["n"], 9);
    EXPECT_EQ(chunks[3]["metadata"]["sources"], Value::array({1}));
}

TEST(StructuredElementChunker, CarriesTheHeadingHierarchy) {
    Value input = Value::array({element("Doc", "title"), element("Intro", "heading 1"),
                                element("aaaa bbbb cccc dddd eeee", "paragraph"), element("Next", "heading 1"),
                                element("ffff", "paragraph")});
    StructuredElementChunker chunker({.text_splitter = splitter(30)});
    Value chunks = chunker.chunk(input);
    // The headings in front count against the size: the paragraph's chunk is cut in two. The
    // pieces of headings alone are chunks too, given their heading's structure.
    EXPECT_EQ(texts(chunks), (Strings{"Doc", "Doc\n\nIntro", "Doc\nIntro\n\naaaa bbbb cccc", "Doc\nIntro\n\ndddd eeee",
                                      "Doc\n\nNext\nffff"}));
    Strings structures;
    for (const auto& c : chunks) structures.push_back(c["structure"].get<std::string>());
    EXPECT_EQ(structures, (Strings{"title", "heading 1", "uncategorized", "uncategorized", "uncategorized"}));
    EXPECT_EQ(chunks[2]["metadata"]["title"], "Doc");
    EXPECT_EQ(chunks[2]["metadata"]["heading 1"], "Intro");
    EXPECT_EQ(chunks[3]["metadata"]["heading 1"], "Intro");
    EXPECT_EQ(chunks[4]["metadata"]["heading 1"], "Next");
    EXPECT_TRUE(chunks[4]["metadata"]["chunk_id"].get<std::string>().ends_with("-5"));

    StructuredElementChunker bare({.text_splitter = splitter(30), .is_parent_structure_info_included = false});
    EXPECT_EQ(texts(bare.chunk(input)), (Strings{"Doc", "Intro", "aaaa bbbb cccc dddd eeee", "Next\nffff"}));
}

// A heading ends every heading at its depth or deeper, whatever order the levels came in: a
// page's navigation heading 3 before its heading 1 neither stays above the sections nor takes
// heading 1 and 2 away from the heading 3 sections under them.
TEST(StructuredElementChunker, HeadingLevelsOutOfOrder) {
    auto fixed = std::make_shared<FixedSplitter>(Strings{"### Deep", "## Upper", "body"});
    StructuredElementChunker chunker({.text_splitter = fixed});
    Value chunks = chunker.chunk(Value::array(
        {element("Deep", "heading 2"), element("Upper", "heading 1"), element("body", "paragraph")}));
    // "Deep" is ended by "Upper" before any text.
    EXPECT_EQ(texts(chunks), (Strings{"Deep", "Upper", "Upper\n\nbody"}));
    EXPECT_FALSE(chunks[2]["metadata"].contains("heading 2"));

    auto page = std::make_shared<FixedSplitter>(
        Strings{"#### Navigation", "## BGP", "### Starting", "#### Label manager", "text", "### Concepts", "more"});
    Value sections = StructuredElementChunker({.text_splitter = page})
                         .chunk(Value::array({element("Navigation", "heading 3"), element("BGP", "heading 1"),
                                              element("Starting", "heading 2"), element("Label manager", "heading 3"),
                                              element("text", "paragraph"), element("Concepts", "heading 2"),
                                              element("more", "paragraph")}));
    EXPECT_EQ(texts(sections), (Strings{"Navigation", "BGP", "BGP\n\nStarting", "BGP\nStarting\n\nLabel manager",
                                        "BGP\nStarting\nLabel manager\n\ntext", "BGP\n\nConcepts", "BGP\nConcepts\n\nmore"}));
    EXPECT_FALSE(sections.back()["metadata"].contains("heading 3"));
}

TEST(StructuredElementChunker, HeadingLinesOfAMarkdownFile) {
    // The text loader makes an element of every line; a line of heading form is a heading.
    zt_test::TempDir dir;
    const std::string guide =
        "# Guide\n\nIntro text for everyone.\n\n## Install\n\nRun the installer first.\n"
        "### Linux\nUse the package manager.\n######## eight\n#nospace\n####### Seven\nDeep text.\n"
        "## Use\nOpen it and read.\n";
    Value elements = zt::loader::TXTLoader().load(dir.write("guide.md", guide));
    StructuredElementChunker chunker({.text_splitter = splitter(60)});
    Value chunks = chunker.chunk(elements);
    auto chunk_with = [&](const std::string& needle) -> const Value& {
        for (const auto& c : chunks)
            if (c["text"].get<std::string>().find(needle) != std::string::npos) return c["metadata"];
        ADD_FAILURE() << "no chunk holds " << needle;
        return chunks[0]["metadata"];
    };
    struct Case {
        std::string text;
        Value hierarchy;  // the "title" and "heading N" keys of its chunk
    };
    for (const auto& [text, hierarchy] : std::vector<Case>{
             {"Intro text", {{"title", "Guide"}}},
             {"Run the installer", {{"title", "Guide"}, {"heading 1", "Install"}}},
             {"package manager", {{"title", "Guide"}, {"heading 1", "Install"}, {"heading 2", "Linux"}}},
             // This chunk starts at "#nospace", still under Linux; "Seven" stands later in it.
             {"Deep text", {{"title", "Guide"}, {"heading 1", "Install"}, {"heading 2", "Linux"}}},
             {"Open it", {{"title", "Guide"}, {"heading 1", "Use"}}},
         }) {
        Value keys = Value::object();
        for (const auto& [key, value] : chunk_with(text).items())
            if (key == "title" || key.starts_with("heading")) keys[key] = value;
        EXPECT_EQ(keys, hierarchy) << text;
    }
    std::string all;
    for (const auto& c : chunks) all += c["text"].get<std::string>() + "\n";
    for (const std::string stripped : {"# Guide", "## Install", "### Linux", "####### Seven", "## Use"})
        EXPECT_EQ(all.find(stripped), std::string::npos) << stripped;
    // Lines not of heading form stay as they are.
    EXPECT_NE(all.find("######## eight\n"), std::string::npos);
    EXPECT_NE(all.find("#nospace\n"), std::string::npos);
}

TEST(StructuredElementChunker, HeadingLikeLinesInsideAParagraphStayText) {
    // Lines of a PDF paragraph that look like headings stay text and set nothing, on the ordinary
    // path and in the single chunk of the smart bypass, and also when an enricher has moved the
    // real heading line.
    const std::string shell = "As root run:\n# apt-get install foo\n## not a heading";
    const std::string odd = "######## eight\n#  two\n# \n#nospace";
    auto pdf = [](const std::string& text, const std::string& structure) {
        return element(text, structure, Value::object(), "guide.pdf", "pdf");
    };
    Value input = Value::array({pdf("Guide", "title"), pdf(shell, "paragraph"), pdf(odd, "paragraph")});
    Kwargs noting;
    noting.set_object("enrich_chunk", ChunkEnricher([](Element chunk, zt::chunker::ChunkSources) {
        chunk.text = "[note]\n" + chunk.text;
        return chunk;
    }));
    StructuredElementChunker plain;
    StructuredElementChunker bypass({.enable_smart_bypass = true});
    struct Case {
        StructuredElementChunker* chunker;
        Kwargs kwargs;
        std::string prefix;
    };
    for (auto& [chunker, kwargs, prefix] : std::vector<Case>{{&plain, {}, ""}, {&bypass, {}, ""}, {&plain, noting, "[note]\n"}}) {
        Value chunks = chunker->chunk(input, kwargs);
        ASSERT_EQ(chunks.size(), 1u);
        EXPECT_EQ(chunks[0]["text"].get<std::string>().substr(0, prefix.size() + 6 + shell.size() + 2 + odd.size()),
                  prefix + "Guide\n" + shell + "\n\n" + odd);
        EXPECT_EQ(chunks[0]["metadata"]["title"], "Guide");
        EXPECT_FALSE(chunks[0]["metadata"].contains("heading 1"));

        Value without_title = chunker->chunk(Value::array({pdf(shell, "paragraph")}), kwargs);
        EXPECT_EQ(without_title[0]["text"].get<std::string>().substr(0, prefix.size() + shell.size()), prefix + shell);
        EXPECT_FALSE(without_title[0]["metadata"].contains("title"));
    }
}

TEST(StructuredElementChunker, OneLineElementsOfHeadingFormAreHeadingsInTextFilesOnly) {
    // A code sample's comment that a PDF or a page holds as a line of its own must not become
    // the title of every later chunk; a line of a Markdown file is a heading.
    const std::string comment = "# This file was automatically generated by";
    for (const std::string source_type : {"pdf", "html", "docx", "txt"}) {
        Value input = Value::array({element("Manual", "title", Value::object(), "m", source_type),
                                    element("intro", "paragraph", Value::object(), "m", source_type),
                                    element(comment, "paragraph", Value::object(), "m", source_type),
                                    element("more", "paragraph", Value::object(), "m", source_type)});
        StructuredElementChunker chunker({.text_splitter = splitter(50), .is_parent_structure_info_included = false});
        Value chunks = chunker.chunk(input);
        ASSERT_EQ(chunks.size(), 2u) << source_type;
        bool heading = source_type == "txt";
        EXPECT_EQ(chunks[1]["text"], (heading ? comment.substr(2) : comment) + "\n\nmore") << source_type;
        EXPECT_EQ(chunks[1]["metadata"]["title"], heading ? comment.substr(2) : "Manual") << source_type;
    }
}

TEST(StructuredElementChunker, LabelsAChunkWithTheHeadingsWhereItStarts) {
    // The second piece starts in the body of A.1 (the splitter's overlap) and runs into B: its
    // label and the headings written in front of it are those its first line stands under.
    // A table after the run stands under B.
    Value input = Value::array({element("Doc", "title"), element("A", "heading 1"), element("A.1", "heading 2"),
                                element("alpha text", "paragraph"), element("B", "heading 1"),
                                element("beta text", "paragraph"), element("| t |", "table")});
    auto fixed = std::make_shared<FixedSplitter>(
        Strings{"# Doc\n## A\n### A.1\nalpha text", "alpha text\n\n## B\nbeta text", "## B\nbeta text"});
    struct Case {
        std::string text;
        Value label;
    };
    const std::vector<Case> expected = {
        {"Doc\nA\nA.1\nalpha text", {{"title", "Doc"}, {"heading 1", "A"}, {"heading 2", "A.1"}}},
        {"Doc\nA\nA.1\n\nalpha text\n\nB\nbeta text", {{"title", "Doc"}, {"heading 1", "A"}, {"heading 2", "A.1"}}},
        {"Doc\n\nB\nbeta text", {{"title", "Doc"}, {"heading 1", "B"}}},
        {"Doc\nB\n\n", {{"title", "Doc"}, {"heading 1", "B"}}},  // then the table's text
    };
    Value chunks = StructuredElementChunker({.text_splitter = fixed}).chunk(input);
    ASSERT_EQ(chunks.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        std::string text = chunks[i]["text"];
        EXPECT_EQ(i + 1 < expected.size() ? text : text.substr(0, expected[i].text.size()), expected[i].text) << i;
        Value label = Value::object();
        for (const auto& [key, value] : chunks[i]["metadata"].items())
            if (key == "title" || key.starts_with("heading")) label[key] = value;
        EXPECT_EQ(label, expected[i].label) << i;
    }

    // One chunk of the whole small document (the smart bypass) is labelled by the headings it
    // starts with, not by the last section it holds.
    Value whole = StructuredElementChunker({.enable_smart_bypass = true}).chunk(input);
    ASSERT_FALSE(whole.empty());
    EXPECT_EQ(whole[0]["metadata"]["heading 1"], "A");
    EXPECT_EQ(whole[0]["metadata"]["heading 2"], "A.1");
}

// The headings written in front of a chunk count against its size: a piece they would take past
// it is cut again, each part under the same headings, and no word is lost.
TEST(StructuredElementChunker, HeadingsWrittenInFrontCountAgainstTheChunkSize) {
    std::string body;
    for (int i = 0; i < 30; ++i) body += "word" + std::to_string(i) + " ";
    body.pop_back();
    const std::string title(30, 'T');
    Value input = Value::array({element(title, "title"), element("Section", "heading 1"), element(body, "paragraph")});
    Value chunks = StructuredElementChunker({.text_splitter = splitter(60, 10)}).chunk(input);
    ASSERT_GT(chunks.size(), 2u);
    std::string words;
    for (const auto& chunk : chunks) {
        const std::string text = chunk["text"];
        EXPECT_LE(zt::text::length(text), 60u) << text;
        EXPECT_EQ(chunk["metadata"]["title"], title);
        EXPECT_TRUE(text.starts_with(title)) << text;
        words += " " + text;
    }
    for (int i = 0; i < 30; ++i) EXPECT_NE(words.find("word" + std::to_string(i)), std::string::npos) << i;
    // The chunk ids stay one per chunk, in order.
    for (std::size_t i = 1; i < chunks.size(); ++i)
        EXPECT_EQ(chunks[i]["metadata"]["previous_chunk"], chunks[i - 1]["metadata"]["chunk_id"]);
}

TEST(StructuredElementChunker, MovesALeadingSentenceMarkToThePreviousChunk) {
    auto fixed = std::make_shared<FixedSplitter>(Strings{"Hello world", "? Next one", "?Keep"});
    StructuredElementChunker chunker({.text_splitter = fixed});
    Value chunks = chunker.chunk(Value::array({element("Hello world? Next one ?Keep", "paragraph")}));
    EXPECT_EQ(texts(chunks), (Strings{"Hello world?", "Next one", "?Keep"}));
}

TEST(StructuredElementChunker, FileIdCoversTheInputAsGiven) {
    // With the bypass the table element itself is a chunk and gains the title in front: the
    // file id still reads the texts as they came in.
    Value input = Value::array({element("Head", "header"), element("Title", "title"), element("| t |", "table"),
                                element("body", "paragraph")});
    std::string expected = zt::digest::sha256_hex("Head\nTitle\n| t |\nbody");
    StructuredElementChunker with_info({.enable_smart_bypass = true});
    StructuredElementChunker without_info({.is_parent_structure_info_included = false, .enable_smart_bypass = true});
    Kwargs everything{{"excluded_structures", Value::array()}};
    for (auto* chunker : {&with_info, &without_info})
        for (const Kwargs& kwargs : {Kwargs{}, everything})
            for (const auto& c : chunker->chunk(input, kwargs)) EXPECT_EQ(c["metadata"]["file_id"], expected);

    Value chunks = without_info.chunk(input, {{"file_id", ""}});
    EXPECT_EQ(chunks[0]["metadata"]["chunk_id"],
              "-StructuredElementChunker-1800-360-4000-0-markdown-False-1");
}

TEST(StructuredElementChunker, LinksNeighbours) {
    StructuredElementChunker chunker({.text_splitter = splitter(5)});
    Value chunks = chunker.chunk(Value::array({element("aaa bbb ccc", "paragraph")}), {{"file_id", "F"}});
    ASSERT_EQ(chunks.size(), 3u);
    std::string base = "F-StructuredElementChunker-5-0-4000-0-markdown-True-";
    EXPECT_EQ(chunks[1]["metadata"]["chunk_id"], base + "2");
    EXPECT_EQ(chunks[1]["metadata"]["previous_chunk"], chunks[0]["metadata"]["chunk_id"]);
    EXPECT_EQ(chunks[1]["metadata"]["next_chunk"], chunks[2]["metadata"]["chunk_id"]);
    EXPECT_TRUE(chunks[2]["metadata"]["next_chunk"].is_null());

    // A splitter and a table chunker without settings give 0 and an empty format.
    class Bare : public zt::chunker::BaseChunker {
        Value chunk(const Value& elements, const Kwargs&) override { return elements; }
    };
    StructuredElementChunker bare({.text_splitter = std::make_shared<FixedSplitter>(Strings{"x"}),
                                   .table_chunker = std::make_shared<Bare>()});
    EXPECT_EQ(bare.chunk(Value::array({element("x", "paragraph")}), {{"file_id", "F"}})[0]["metadata"]["chunk_id"],
              "F-StructuredElementChunker-0-0-0-0--True-1");
}

TEST(StructuredElementChunker, ChecksTheEnricher) {
    StructuredElementChunker chunker;
    Value input = Value::array({element("body", "paragraph")});
    for (const Kwargs& bad : {Kwargs{{"enrich_chunk", nullptr}}, Kwargs().set_object("enrich_chunk", 42),
                              Kwargs().set_object("enrich_chunk", ChunkEnricher())}) {
        try {
            chunker.chunk(input, bad);
            FAIL();
        } catch (const zt::ValueError& e) {
            EXPECT_STREQ(e.what(), "enrich_chunk must be a callable function.");
        }
    }
    // Nothing left after the filter: no check at all.
    EXPECT_EQ(chunker.chunk(Value::array({element("h", "header")}), {{"enrich_chunk", nullptr}}), Value::array());

    Kwargs replacing;
    replacing.set_object("enrich_chunk", ChunkEnricher([](Element, zt::chunker::ChunkSources sources) {
        return Element("new", sources.front().metadata, "paragraph");
    }));
    Value chunks = chunker.chunk(input, replacing);
    EXPECT_EQ(texts(chunks), (Strings{"new"}));
    EXPECT_EQ(structures(chunks), (Strings{"paragraph"}));

    Kwargs function;
    function.set_object("enrich_chunk", zt::chunker::ChunkEnricherFunction(&zt::chunker::chunk_enricher::enrich_chunk));
    EXPECT_EQ(texts(chunker.chunk(input, function)), (Strings{"body"}));
}

TEST(StructuredElementChunker, TablePiecesCarryTheTableIdentity) {
    Value grid = Value::array();
    for (int r = 0; r < 12; ++r) grid.push_back(Value::array({"row" + std::to_string(r), std::to_string(r)}));
    Value table = element("table text", "table", {{"raw_table", grid}, {"page_number", 3}, {"file_id", "stale"}});
    Value input = Value::array({element("before", "paragraph"), table});
    StructuredElementChunker chunker({.table_chunker = std::make_shared<TableChunker>(60)});
    Value chunks = chunker.chunk(input);
    ASSERT_GT(chunks.size(), 3u);
    EXPECT_EQ(chunks[0]["text"], "before");
    EXPECT_EQ(chunks[1]["structure"], "table");
    EXPECT_EQ(chunks[1]["metadata"]["page_number"], 3);
    EXPECT_EQ(chunks[1]["metadata"]["raw_table"], grid);
    // Every later piece still says where it comes from; only the grid stays with the first.
    for (std::size_t i = 2; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i]["structure"], "uncategorized");
        EXPECT_EQ(chunks[i]["metadata"]["page_number"], 3);
        EXPECT_FALSE(chunks[i]["metadata"].contains("raw_table"));
    }
    EXPECT_EQ(table["metadata"]["raw_table"], grid);
    const Value& table_id = chunks[1]["metadata"]["table_id"];
    ASSERT_TRUE(table_id.is_string());
    for (std::size_t i = 1; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i]["metadata"]["table_id"], table_id);
        EXPECT_EQ(chunks[i]["metadata"]["chunk_id"],
                  chunks[0]["metadata"]["file_id"].get<std::string>() +
                      "-StructuredElementChunker-1800-360-60-0-markdown-True-" + std::to_string(i + 1));
    }
    // Same cells and captions, same table id.
    Value again = StructuredElementChunker({.table_chunker = std::make_shared<TableChunker>(60)})
                      .chunk(Value::array({element("other", "paragraph"), table}));
    EXPECT_EQ(again[1]["metadata"]["table_id"], table_id);
}

// The chunker may let a table's text go once the table chunker renders it again, but only where
// no one can read it: a host's enricher is handed the table as it came, text included, for every
// piece.
TEST(StructuredElementChunker, AHostEnricherSeesTheTableTextOfEveryPiece) {
    Value grid = Value::array();
    for (int r = 0; r < 12; ++r) grid.push_back(Value::array({"row" + std::to_string(r), std::to_string(r)}));
    const std::string text = "the loader's rendering of the table";
    Value input = Value::array({element("Section", "heading 1"), element(text, "table", {{"raw_table", grid}})});
    Kwargs kwargs;
    kwargs.set_object("enrich_chunk", ChunkEnricher([](Element chunk, zt::chunker::ChunkSources sources) {
        chunk.metadata.set("source_text", sources.empty() ? Value() : Value(sources.front().text));
        return chunk;
    }));
    Value chunks = StructuredElementChunker({.table_chunker = std::make_shared<TableChunker>(60)}).chunk(input, kwargs);
    ASSERT_GT(chunks.size(), 3u);
    EXPECT_EQ(chunks[0]["structure"], "heading 1");
    for (std::size_t i = 1; i < chunks.size(); ++i)
        EXPECT_EQ(chunks[i]["metadata"]["source_text"], text) << chunks[i]["text"];
}

// Headings above a section longer than a chunk are a chunk of their own, numbered in place and
// given the structure of their last heading, and they stand in front of the section's chunks.
TEST(StructuredElementChunker, HeadingsAloneAreChunksOfTheirHeadingsStructure) {
    std::string body;
    for (int i = 0; i < 40; ++i) body += "Sentence number " + std::to_string(i) + " of the section body. ";
    Value input = Value::array({element("Page title", "title"), element("Section", "heading 1"),
                                element(body, "paragraph"), element("Last words", "heading 2")});
    Value chunks = StructuredElementChunker({.text_splitter = splitter(400, 80)}).chunk(input);
    ASSERT_GT(chunks.size(), 4u);
    EXPECT_EQ(chunks[0]["text"], "Page title");
    EXPECT_EQ(chunks[0]["structure"], "title");
    EXPECT_EQ(chunks[1]["text"], "Page title\n\nSection");
    EXPECT_EQ(chunks[1]["structure"], "heading 1");
    EXPECT_TRUE(chunks[2]["text"].get<std::string>().starts_with("Page title\nSection\n\nSentence number 0"))
        << chunks[2]["text"];
    EXPECT_EQ(chunks[2]["structure"], "uncategorized");
    EXPECT_EQ(chunks.back()["text"], "Page title\nSection\n\nLast words");
    EXPECT_EQ(chunks.back()["structure"], "heading 2");
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const std::string id = chunks[i]["metadata"]["chunk_id"].get<std::string>();
        EXPECT_TRUE(id.ends_with("-" + std::to_string(i + 1))) << id;
    }

    // Before a table they stand in front of its pieces.
    Value tabled = StructuredElementChunker().chunk(Value::array(
        {element("Page title", "title"), element("Section", "heading 1"),
         element("t", "table", {{"raw_table", Value::parse(R"([["a","b"],["1","2"]])")}})}));
    ASSERT_EQ(tabled.size(), 2u);
    EXPECT_EQ(tabled[0]["text"], "Page title\nSection");
    EXPECT_TRUE(tabled[1]["text"].get<std::string>().starts_with("Page title\nSection\n\n|")) << tabled[1]["text"];
}

// The headings written in front of a table's pieces count against the table chunker's size, as
// they do for text; a piece that fits alone is cut again only because of them.
TEST(StructuredElementChunker, TablePiecesLeaveRoomForTheirHeadings) {
    Value grid = Value::array();
    for (int r = 0; r < 40; ++r) grid.push_back(Value::array({"row " + std::to_string(r), std::string(20, 'x')}));
    const std::string heading(30, 'H');
    Value table = element("t", "table", {{"raw_table", grid}, {"sheet_name", "olive"}});
    for (bool bypass : {false, true}) {
        SCOPED_TRACE(bypass);
        // With the bypass a long section still reaches the table chunker, under the title of the
        // section before it.
        Value input = Value::array({element("Doc", "title"), element("intro", "paragraph"),
                                    element(heading, "heading 1"), table, element(std::string(6000, 'y'), "paragraph")});
        StructuredElementChunker chunker({.table_chunker = std::make_shared<TableChunker>(400),
                                          .enable_smart_bypass = bypass});
        Value chunks = chunker.chunk(input);
        std::size_t pieces = 0;
        for (const auto& chunk : chunks) {
            if (!chunk["metadata"].contains("table_id")) continue;
            ++pieces;
            const std::string text = chunk["text"].get<std::string>();
            EXPECT_TRUE(text.starts_with("Doc\n" + heading + "\n\n")) << text;
            EXPECT_LE(zt::text::length(text), 400u) << text;
            EXPECT_EQ(chunk["metadata"]["sheet_name"], "olive");
        }
        EXPECT_GT(pieces, 3u);
    }
    // Without headings in front, the whole size is the table's.
    Value alone = StructuredElementChunker({.table_chunker = std::make_shared<TableChunker>(400),
                                            .is_parent_structure_info_included = false})
                      .chunk(Value::array({element("Doc", "title"), table}));
    std::size_t longest = 0;
    for (const auto& chunk : alone) longest = std::max(longest, zt::text::length(chunk["text"].get<std::string>()));
    EXPECT_GT(longest, 400u - 40u);
    EXPECT_LE(longest, 400u);
}

TEST(StructuredElementChunker, SmartBypassRoutesBySize) {
    StructuredElementChunker chunker({.text_splitter = splitter(100), .enable_smart_bypass = true});
    // A document of `chars` characters in all (its image's text included): `sections` sections
    // of a one-letter heading and a paragraph, or one paragraph when none.
    auto document = [](std::size_t chars, std::size_t sections) {
        Value input = Value::array();
        std::size_t body_chars = chars - 7 - sections;
        std::size_t parts = std::max<std::size_t>(sections, 1);
        for (std::size_t s = 0; s < parts; ++s) {
            if (sections > 0) input.push_back(element("H", "heading 1"));
            std::string body(body_chars / parts + (s < body_chars % parts ? 1 : 0), 'x');
            for (std::size_t i = 49; i < body.size(); i += 50) body[i] = ' ';
            input.push_back(element(body, "paragraph"));
        }
        input.push_back(element("[image]", "image"));
        return input;
    };
    Kwargs keep_images{{"excluded_structures", Value::array()}};
    // Under 5,000 characters: one text chunk, then the image element itself.
    EXPECT_EQ(structures(chunker.chunk(document(4999, 0), keep_images)), (Strings{"uncategorized", "image"}));
    // 5,000 without headings: the ordinary path, 100-character pieces.
    EXPECT_GT(chunker.chunk(document(5000, 0), keep_images).size(), 40u);
    // Under 25,000 with headings: one chunk per short section, then the image.
    Value medium = chunker.chunk(document(24999, 6), keep_images);
    EXPECT_EQ(structures(medium), (Strings{"uncategorized", "uncategorized", "uncategorized", "uncategorized",
                                           "uncategorized", "uncategorized", "image"}));
    for (std::size_t i = 0; i < 6; ++i) EXPECT_TRUE(medium[i]["text"].get<std::string>().starts_with("H\nxxx"));
    // 25,000: the ordinary path again.
    EXPECT_GT(chunker.chunk(document(25000, 6), keep_images).size(), 200u);
}

TEST(StructuredElementChunker, SmartBypassSections) {
    Steps steps;
    auto elements = Element::from_list_dict(Value::array(
        {element("P1", "paragraph"), element("P2", "paragraph"), element("H1", "heading 1"), element("P3", "paragraph"),
         element("H2", "heading 2"), element("H3", "heading 3"), element("P4", "paragraph"), element("H4", "heading 2")}));
    auto sections = steps.split_by_heading(elements);
    std::vector<Strings> got;
    for (const auto& s : sections) {
        Strings names;
        for (const auto& e : s) names.push_back(e.text);
        got.push_back(names);
    }
    EXPECT_EQ(got, (std::vector<Strings>{{"P1", "P2"}, {"H1", "P3"}, {"H2", "H3", "P4"}, {"H4"}}));

    // A medium document: the short section stays whole with its table inline, and the table
    // element follows it; the long section is split.
    StructuredElementChunker chunker({.text_splitter = splitter(1000), .enable_smart_bypass = true});
    std::string long_text;
    for (int i = 0; i < 1100; ++i) long_text += "word ";
    Value input = Value::array({element("Short", "heading 1"), element("| a |", "table"), element("Long", "heading 1"),
                                element(long_text, "paragraph")});
    Value chunks = chunker.chunk(input);
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(chunks[0]["text"], "Short\n| a |\n\n");
    EXPECT_EQ(chunks[1]["structure"], "table");
    EXPECT_EQ(chunks[1]["text"], "Short\n\n| a |");
    EXPECT_EQ(chunks[2]["text"], "Long");
    EXPECT_EQ(chunks[3]["text"].get<std::string>().substr(0, 11), "Long\n\nword ");
}

TEST(StructuredElementChunker, AReplacedStepIsCalledByChunk) {
    class KeepsHeaders : public StructuredElementChunker {
    protected:
        Elements filter_elements(Elements elements, const std::vector<std::string>*) const override {
            return elements;
        }
    };
    KeepsHeaders chunker;
    EXPECT_EQ(texts(chunker.chunk(Value::array({element("top", "header")}))), (Strings{"top"}));
}
