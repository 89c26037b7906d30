/*
 * Pins the enumerations that name loaders, parsers and downloaders: their member counts and order,
 * lookup from text, and conversion to a Value. The texts are what dictionaries carry, so changing
 * one changes the data format.
 */
#include <gtest/gtest.h>

#include "zanth_tessel/model.hpp"

using namespace zanth_tessel;
using namespace zanth_tessel::model;

TEST(RoutingTypes, MembersInOrderWithKeyLast) {
    EXPECT_EQ(loader_type::MEMBERS.size(), 14u);
    EXPECT_EQ(to_string(loader_type::MEMBERS.back()), "loader_type");
    EXPECT_EQ(to_string(LoaderType::KEY), loader_type::LOADER_TYPE_KEY);
    EXPECT_EQ(parser_type::MEMBERS.size(), 13u);
    EXPECT_EQ(to_string(ParserType::KEY), parser_type::PARSER_TYPE_KEY);
    // The downloader list has no key member, unlike the other two, so it ends with the
    // uncategorized entry and looking up its key name finds nothing.
    EXPECT_EQ(downloader_type::MEMBERS.size(), 7u);
    EXPECT_EQ(downloader_type::MEMBERS.back(), DownloaderType::UNCATEGORIZED);
}

TEST(RoutingTypes, LookupByValue) {
    EXPECT_EQ(parse_parser_type("pdf_parser"), ParserType::PDF_PARSER);
    EXPECT_EQ(parse_loader_type("loader_type"), LoaderType::KEY);
    EXPECT_EQ(parse_parser_type("parser_type"), ParserType::KEY);
    EXPECT_FALSE(parse_downloader_type("downloader_type").has_value());
    // Lookup goes by the lower-case value, not by the enumerator's name.
    EXPECT_FALSE(parse_loader_type("PDF_LOADER").has_value());
    EXPECT_EQ(to_string(LoaderType::UNCATEGORIZED), to_string(DownloaderType::UNCATEGORIZED));
}

TEST(RoutingTypes, MembersSerialiseAsTheirValues) {
    Value reply = Value::object();
    // The enumerator is assigned directly and becomes a JSON string, not its number.
    reply[std::string(downloader_type::DOWNLOADER_TYPE_KEY)] = DownloaderType::VETRA_CRAWL;
    EXPECT_EQ(reply.dump(), R"({"downloader_type":"vetra_crawl"})");
    Value media = MediaType::YOUTUBE;
    EXPECT_EQ(media, "youtube");
}

TEST(RoutingTypes, EveryParserKindIsASourceTypeWithSuffix) {
    for (ParserType type : parser_type::MEMBERS) {
        std::string value(to_string(type));
        if (type == ParserType::KEY || type == ParserType::UNCATEGORIZED) continue;
        // The suffix has 7 characters; requiring more than 7 demands a name before it and also
        // keeps the subtraction from wrapping around. For pdf_parser, 10 - 7 = 3 starts the
        // comparison at the underscore.
        EXPECT_TRUE(value.size() > 7 && value.substr(value.size() - 7) == "_parser") << value;
    }
}
