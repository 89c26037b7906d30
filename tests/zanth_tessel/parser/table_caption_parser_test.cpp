/*
 * Exercises the joining of table texts with the captions found next to them. Small structure and
 * text pairs are turned into full elements, parsed, and turned back into pairs for comparison. The
 * large case table covers which neighbour is taken, how several are joined, the length bound and
 * the removal of captions from their source. Further tests look at the metadata keys, at
 * extractors supplied by the host and at the default sentence splitting.
 */
#include "zanth_tessel/parser/table/table_caption_parser.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/errors.hpp"
#include "zanth_tessel/parser/table.hpp"

namespace zanth_tessel::parser {
namespace {

namespace tcp = table_caption_parser;

// The two fields that the expected results compare; the metadata is filled in by elements() and
// left out by shape().
struct E {
    std::string structure;
    std::string text;
};

// All elements share the same fixed metadata, so differences in the results come from structure,
// text and options alone.
Value elements(const std::vector<E>& list) {
    Value out = Value::array();
    for (const auto& e : list)
        out.push_back({{"text", e.text},
                       {"structure", e.structure},
                       {"metadata", {{"source", "s"}, {"source_type", "pdf"}, {"loaded_datetime", "t"}}}});
    return out;
}

// Reads both fields as strings, so an element that lost one of them raises an error here and
// doesn't pass as equal.
std::vector<E> shape(const Value& out) {
    std::vector<E> list;
    for (const auto& e : out) list.push_back({e["structure"].get<std::string>(), e["text"].get<std::string>()});
    return list;
}

// The sizes are compared first because the loop indexes both lists with the same counter. At the
// first difference the listener gets the index and the actual element.
MATCHER_P(Shape, expected, "") {
    auto got = shape(arg);
    if (got.size() != expected.size()) return false;
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i].structure != expected[i].structure || got[i].text != expected[i].text) {
            *result_listener << "element " << i << " is " << got[i].structure << " '" << got[i].text << "'";
            return false;
        }
    return true;
}

// A missing key gives a null Value, which is not equal to an empty string. That tells "no caption
// was written" from "an empty caption was written".
Value caption_of(const Value& table, const char* key) {
    return table["metadata"].contains(key) ? table["metadata"][key] : Value();
}

// The caption is trimmed and set off from the table by a blank line. When joining, the nearest
// element is taken first: two texts of 200 characters and the line break between them make 401,
// over the bound of 400, so the far one is left out. A table is no caption for its neighbour, and
// elements with blank text disappear from the result.
TEST(TableCaptionParser, PutsTheNeighbourIntoTheTable) {
    // With the nine digits added it has 401 characters, one more than the bound, which forces the
    // cut down to the last sentence.
    const std::string long_text = std::string(380, 'a') + ". Last one. ";  // 392 characters
    // Adding "Tail!" gives 404, and putting "First?! " in front gives 407, so both cut cases lie
    // above the default bound of 400.
    const std::string over = std::string(389, 'b') + ". Second. ";        // 399
    struct Case {
        const char* name;
        std::vector<E> in;
        Kwargs kwargs;
        std::vector<E> out;
    } cases[] = {
        {"empty", {}, {}, {}},
        {"no table, blanks dropped", {{"paragraph", "a"}, {"table", " \n"}, {"image", "\t"}}, {}, {{"paragraph", "a"}}},
        {"paragraph above", {{"paragraph", " Cap \n"}, {"table", "|x|"}}, {}, {{"paragraph", " Cap \n"}, {"table", "Cap\n\n|x|"}}},
        {"removed", {{"paragraph", "Cap"}, {"table", "|x|"}}, {{"remove_caption_from_element", true}}, {{"table", "Cap\n\n|x|"}}},
        {"first table, second table", {{"table", "A"}, {"table", "B"}}, {{"lower_element_is_caption", true}}, {{"table", "A"}, {"table", "B"}}},
        {"invisible elements between",
         {{"title", "T"}, {"image", "[i]"}, {"table", "A"}, {"footer", "F"}, {"paragraph", "P"}, {"table", "B"}}, {},
         {{"title", "T"}, {"image", "[i]"}, {"table", "T\n\nA"}, {"footer", "F"}, {"paragraph", "P"}, {"table", "P\n\nB"}}},
        {"heading removed", {{"heading 2", "H"}, {"table", "A"}}, {{"remove_caption_from_element", true}}, {{"table", "H\n\nA"}}},
        {"two joined above", {{"paragraph", "far"}, {"paragraph", "near"}, {"table", "A"}}, {{"max_caption_elements", 2}},
         {{"paragraph", "far"}, {"paragraph", "near"}, {"table", "far\nnear\n\nA"}}},
        {"two joined below", {{"table", "A"}, {"paragraph", "near"}, {"paragraph", "far"}},
         {{"max_caption_elements", 2}, {"upper_element_is_caption", false}, {"lower_element_is_caption", true}},
         {{"table", "A\n\nnear\nfar"}, {"paragraph", "near"}, {"paragraph", "far"}}},
        {"joining stops at the length bound", {{"paragraph", std::string(200, 'f')}, {"paragraph", std::string(200, 'n')}, {"table", "A"}},
         {{"max_caption_elements", 5}}, {{"paragraph", std::string(200, 'f')}, {"paragraph", std::string(200, 'n')}, {"table", std::string(200, 'n') + "\n\nA"}}},
        {"exactly 400 is whole", {{"paragraph", std::string(400, 'x')}, {"table", "A"}}, {}, {{"paragraph", std::string(400, 'x')}, {"table", std::string(400, 'x') + "\n\nA"}}},
        {"401 without a sentence", {{"paragraph", std::string(401, 'x')}, {"table", "A"}}, {{"remove_caption_from_element", true}},
         {{"table", std::string(401, 'x') + "\n\nA"}}},
        {"upper cut, kept", {{"paragraph", long_text + "123456789"}, {"table", "A"}}, {{"max_caption_length", 400}},
         {{"paragraph", long_text + "123456789"}, {"table", "123456789\n\nA"}}},
        {"upper cut, removed", {{"paragraph", over + "Tail!"}, {"table", "A"}}, {{"remove_caption_from_element", true}},
         {{"paragraph", over.substr(0, over.size() - 1)}, {"table", "Tail!\n\nA"}}},  // the blank went with " Tail!"
        {"lower cut, removed", {{"table", "A"}, {"paragraph", "First?! " + over}},
         {{"remove_caption_from_element", true}, {"upper_element_is_caption", false}, {"lower_element_is_caption", true}},
         {{"table", "A\n\nFirst?"}, {"paragraph", "! " + over}}},
        {"between two tables, both passes", {{"table", "A"}, {"paragraph", "P"}, {"table", "B"}}, {{"lower_element_is_caption", true}},
         {{"table", "A\n\nP"}, {"paragraph", "P"}, {"table", "P\n\nB"}}},
        {"between two tables, removed", {{"table", "A"}, {"paragraph", "P"}, {"table", "B"}},
         {{"lower_element_is_caption", true}, {"remove_caption_from_element", true}}, {{"table", "A\n\n"}, {"table", "P\n\nB"}}},
        {"both captions", {{"paragraph", "U"}, {"table", "A"}, {"paragraph", "L"}}, {{"lower_element_is_caption", true}},
         {{"paragraph", "U"}, {"table", "U\n\nA\n\nL"}, {"paragraph", "L"}}},
    };
    TableCaptionParser parser;
    // One parser serves all rows; the settings arrive with each call, so a row must not depend on
    // the options of the row before it.
    for (const auto& c : cases) EXPECT_THAT(parser.parse(elements(c.in), c.kwargs), Shape(c.out)) << c.name;
}

TEST(TableCaptionParser, WritesTheCaptionKeys) {
    TableCaptionParser parser;
    // The paragraph " U " lies between A and B, and P between B and C, so each is a candidate for
    // the table above it and the one below it.
    Value in = elements({{"table", "A"}, {"paragraph", " U "}, {"table", "B"}, {"paragraph", "P"}, {"table", "C"}});
    // The upper pass runs first and gives U to B and P to C, emptying both. The lower pass then
    // finds only empty text below A, and the emptied paragraphs drop out, which leaves the three
    // tables.
    Value out = parser.parse(in, {{"lower_element_is_caption", true}, {"remove_caption_from_element", true}});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(caption_of(out[0], "lower_table_caption"), "");  // emptied by the upper pass first
    // A has nothing above it, so the key is absent and not empty.
    EXPECT_EQ(caption_of(out[0], "upper_table_caption"), Value());
    EXPECT_EQ(caption_of(out[1], "upper_table_caption"), "U");
    EXPECT_EQ(caption_of(out[2], "upper_table_caption"), "P");
    EXPECT_EQ(in[1]["text"], " U ");  // the input is not changed

    // Twice on its own result: the text takes the caption again, the key holds it once.
    Value once = parser.parse(elements({{"paragraph", "U"}, {"table", "A"}}));
    Value twice = parser.parse(once);
    EXPECT_EQ(twice[1]["text"], "U\n\nU\n\nA");
    EXPECT_EQ(caption_of(twice[1], "upper_table_caption"), "U");
}

TEST(TableCaptionParser, HostExtractorsAndTheirRemainder) {
    TableCaptionParser parser;
    // A bound of 5 makes the eight characters of "abcdefgh" too long; the extractor is there for
    // texts over the bound.
    Kwargs kwargs{{"max_caption_length", 5}};
    kwargs.set_object(std::string(tcp::UPPER_CAPTION_EXTRACTOR),
                      tcp::CaptionExtractor([](const std::string& text) { return std::pair{text.substr(0, 3), std::string("rest")}; }));
    // The second half of the returned pair replaces the paragraph's text even though removal was
    // not asked for. An extractor that wants the source untouched has to return the whole text
    // there.
    EXPECT_THAT(parser.parse(elements({{"paragraph", "abcdefgh"}, {"table", "A"}}), kwargs),
                Shape(std::vector<E>{{"paragraph", "rest"}, {"table", "abc\n\nA"}}));

    Kwargs failing{{"max_caption_length", 5}};
    failing.set_object(std::string(tcp::UPPER_CAPTION_EXTRACTOR),
                       tcp::CaptionExtractor([](const std::string&) -> std::pair<std::string, std::string> {
                           throw ValueError("no");
                       }));
    // The host's error reaches the caller unchanged, and no fallback to the default extractor
    // takes place.
    EXPECT_THROW(parser.parse(elements({{"paragraph", "abcdefgh"}, {"table", "A"}}), failing), ValueError);
    // The element has a text but no structure.
    EXPECT_THROW(parser.parse(Value::array({{{"text", "x"}}})), KeyError);
}

// Each pair is the caption and what stays in the source element. Without removal the whole text
// stays. The upper extractor takes the last sentence together with its leading blank; the lower
// one takes the first sentence and ends at the first mark, so "Is it?! Yes" leaves "! Yes". Text
// without a sentence end is taken whole and leaves an empty rest. The accented row checks that
// cuts don't split multi-byte characters.
TEST(TableCaptionParser, DefaultExtractors) {
    struct Case {
        std::string text;
        bool remove;
        std::pair<std::string, std::string> upper, lower;
    } cases[] = {
        {"One. Two.", false, {" Two.", "One. Two."}, {"One.", "One. Two."}},
        {"One. Two.", true, {" Two.", "One."}, {"One.", "Two."}},
        {"no stop", true, {"no stop", ""}, {"no stop", ""}},
        {"", false, {"", ""}, {"", ""}},
        {"Is it?! Yes", true, {" Yes", "Is it?!"}, {"Is it?", "! Yes"}},
        {" ..!? ", true, {" ..!? ", ""}, {" .", ".!? "}},  // no sentence: the whole text
        {"Grüße. Ünïcode… ok", true, {" Ünïcode… ok", "Grüße."}, {"Grüße.", "Ünïcode… ok"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tcp::curry_upper_caption_extractor(c.remove)(c.text), c.upper) << c.text;
        EXPECT_EQ(tcp::curry_lower_caption_extractor(c.remove)(c.text), c.lower) << c.text;
    }
}

}  // namespace
}  // namespace zanth_tessel::parser
