#include "support/libxml_messages.hpp"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "formats/ooxml/xml_document.hpp"
#include "support/log_capture.hpp"

namespace zanth_tessel::logging {
namespace {

// libxml2 prints a validity error (a repeated or malformed xml:id) and the line of the document
// under it to standard error even with NOERROR; routed, it is one warning on our logger.
TEST(LibxmlMessages, ParserMessagesReachTheLoggerNotStandardError) {
    const std::string repeated = "<a><b xml:id='x'>private text</b><c xml:id='x'/></a>";
    const std::string malformed = "<a><b xml:id='1x'>private text</b></a>";
    struct Case {
        const char* name;
        std::function<void()> parse;
        const char* message;
    } cases[] = {
        {"read_xml_memory",
         [&] {
             xmlFreeDoc(read_xml_memory(repeated, nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR, "zt.test.xml"));
         },
         "libxml2: ID x already defined"},
        {"office part", [&] { ooxml::XmlDocument::parse(malformed, "part.xml"); },
         "libxml2: xml:id : attribute value 1x is not an NCName"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Capture logs;
        testing::internal::CaptureStderr();
        c.parse();
        std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(printed.find("private text"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("validity error"), std::string::npos) << printed;
        EXPECT_TRUE(logs.contains(Level::warning, c.message));
    }
}

// A message raised without a parser context goes to this thread's route while it lives; the
// thread's own handler is back afterwards.
TEST(LibxmlMessages, ContextlessMessagesFollowTheThreadsRoute) {
    Capture logs;
    xmlGenericErrorFunc before = xmlGenericError;
    {
        LibxmlMessages messages(nullptr, "zt.test.xpath");
        testing::internal::CaptureStderr();
        xmlXPathCompExprPtr compiled = xmlXPathCompile(reinterpret_cast<const xmlChar*>("//a[["));
        std::string printed = testing::internal::GetCapturedStderr();
        if (compiled != nullptr) xmlXPathFreeCompExpr(compiled);
        // Our console sink may show the warning; libxml2's own lines (its prefix, the expression
        // and a caret under it) must not appear.
        EXPECT_EQ(printed.find("XPath error"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("//a[["), std::string::npos) << printed;
    }
    EXPECT_TRUE(logs.contains(Level::warning, "libxml2: Invalid expression"));
    EXPECT_EQ(xmlGenericError, before);
}

// What a message handler throws (here a sink's failure) never unwinds through libxml2: it is
// kept and raised once the parse has returned, and the thread's handler is restored.
TEST(LibxmlMessages, AThrowingSinkFailsTheParseAfterLibxml2Returns) {
    struct Throwing : Sink {
        void write(const Record&) override { throw std::runtime_error("the sink is full"); }
    };
    SinkRegistration registration(std::make_shared<Throwing>());
    xmlGenericErrorFunc before = xmlGenericError;
    const std::string repeated = "<a><b xml:id='x'/><c xml:id='x'/></a>";
    try {
        xmlFreeDoc(read_xml_memory(repeated, nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR, "zt.test.xml"));
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "the sink is full");
    }
    EXPECT_THROW(ooxml::XmlDocument::parse("<a><b xml:id='1x'/></a>", "part.xml"), std::runtime_error);
    EXPECT_EQ(xmlGenericError, before);
}

}  // namespace
}  // namespace zanth_tessel::logging
