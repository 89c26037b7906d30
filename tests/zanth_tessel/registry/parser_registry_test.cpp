/*
 * Checks that the registry's list of names, its defaults per source type and its factory agree
 * with one another. Names taken from names() go into make_parser, while source types go through
 * default_parser, routed_parser and parser_for, which must all arrive at the same parser. Asking
 * for an unknown name must fail with a message that leads the caller to a valid one.
 */
#include "zanth_tessel/registry/parser_registry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/errors.hpp"
#include "zanth_tessel/loader/loader_utils.hpp"

namespace zanth_tessel::registry::parser_registry_test {

// Builds a single title element whose metadata carries the source type, so "pdf" gives an element
// from file.pdf for the router to work on.
std::vector<model::Element> elements_of(const std::string& source_type) {
    return {model::Element("Title", loader::create_base_element_metadata("file." + source_type, source_type))};
}

TEST(ParserRegistry, EveryNameMakesTheParserOfThatName) {
    ParserRegistry parsers;
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(parsers.names().empty());
    for (const auto& name : parsers.names()) {
        SCOPED_TRACE(name);
        auto parser = parsers.make_parser(name);
        ASSERT_NE(parser, nullptr);
        EXPECT_EQ(parser->class_name(), name);
    }
}

TEST(ParserRegistry, TheParserOfEachSourceType) {
    ParserRegistry parsers;
    // Sources without a document parser carry their structure from the loader.
    const std::vector<std::pair<std::string, std::string>> defaults = {
        {"pdf", "PDFParser"},   {"docx", "DOCXParser"}, {"pptx", "PPTXParser"},
        {"xlsx", "XLSXParser"}, {"txt", "TXTParser"},   {"google_docs", "GoogleDocsJSONParser"},
        {"html", "HTMLFlatParser"}, {"csv", ""},        {"audio", ""},
        {"video", ""},          {"image", ""},          {"json", ""},
    };
    for (const auto& [source_type, name] : defaults) {
        SCOPED_TRACE(source_type);
        EXPECT_EQ(parsers.default_parser(source_type), name);
        // Routing the elements through ParserRouter gives the same answer.
        EXPECT_EQ(parsers.routed_parser(elements_of(source_type)), name);
        // An empty name means no parser: csv must give a null pointer, while pdf must give an
        // object whose class_name() is PDFParser.
        auto parser = parsers.parser_for(elements_of(source_type));
        if (name.empty()) EXPECT_EQ(parser, nullptr);
        else EXPECT_EQ(parser->class_name(), name);
    }
    // With no elements there is no source type to route by, and the answer is "no parser" rather
    // than an error.
    EXPECT_EQ(parsers.routed_parser({}), "");
    EXPECT_EQ(parsers.parser_for({}), nullptr);
}

TEST(ParserRegistry, UnknownNamesSuggestTheClosestOrListThemAll) {
    ParserRegistry parsers;
    // The first two names miss by letter case and by one dropped letter, so each gets a single
    // suggestion. The third resembles nothing and gets the full list in a fixed order, so adding a
    // parser means extending this text.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"pdfparser", "unknown parser 'pdfparser'; did you mean PDFParser?"},
        {"TableCaptionParsr", "unknown parser 'TableCaptionParsr'; did you mean TableCaptionParser?"},
        {"Nothing", "unknown parser 'Nothing'; the parsers are PDFParser, DOCXParser, PPTXParser, XLSXParser, "
                    "TXTParser, GoogleDocsJSONParser, HTMLFlatParser, ImageMIMENormalizationParser, "
                    "ImagePlainSmallFilterParser, TableCaptionParser"},
    };
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(parsers.contains(name));
        try {
            parsers.make_parser(name);
            // Reached only if make_parser returns; without it a missing exception would go
            // unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const ValueError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

}  // namespace zanth_tessel::registry::parser_registry_test
