/*
 * Checks how a pipeline hands a list through its parsers, using a stub that leaves a visible
 * trace. The stub appends its tag to the list it receives, so the final list spells out the order
 * of the runs, and its counters show how often it ran and with which options. The tests cover the
 * empty pipeline, repeated and later added parsers, a reserved option name, and an error halfway
 * through.
 */
#include "zanth_tessel/parser/pipeline_parser.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/errors.hpp"
#include "zanth_tessel/parser.hpp"

namespace zanth_tessel::parser {
namespace {

// Appends its tag to the list it gets and records the options it saw.
class TaggingParser : public BaseParser {
public:
    // With `fail` set, parse() throws an error that carries the tag, so a test can tell which
    // parser it came from.
    explicit TaggingParser(std::string tag, bool fail = false) : tag_(std::move(tag)), fail_(fail) {}
    Value parse(const Value& loaded_elements, const Kwargs& kwargs = {}) override {
        // Counted and recorded before the possible throw, so a failing call leaves its trace too.
        ++calls;
        seen_options.push_back(kwargs.values());
        if (fail_) throw ValueError(tag_ + " failed");
        // Works on a copy because the input is const; the caller's list stays as it was.
        Value out = loaded_elements;
        out.push_back(tag_);
        return out;
    }
    int calls = 0;
    std::vector<Value> seen_options;

private:
    std::string tag_;
    bool fail_;
};

TEST(PipelineParserTest, WithoutParsersReturnsTheInputWhateverTheOptions) {
    PipelineParser pipeline;
    EXPECT_TRUE(pipeline.parsers.empty());
    Value input = Value::array({"x", 1});
    EXPECT_EQ(pipeline.parse(input), input);
    // With no parser to receive it, even the `loaded_elements` option goes unnoticed; with one
    // parser added, the same name is an error in a later test.
    EXPECT_EQ(pipeline.parse(input, Kwargs{{"loaded_elements", 5}, {"other", true}}), input);
}

TEST(PipelineParserTest, RunsParsersInOrderEachOnThePreviousResultWithAllOptions) {
    auto a = std::make_shared<TaggingParser>("a");
    auto b = std::make_shared<TaggingParser>("b");
    PipelineParser pipeline;
    pipeline.add_parser(a);
    pipeline.add_parser(b);
    pipeline.add_parser(a);  // the same parser twice runs twice
    // One of the names is unknown on purpose: options are passed on unfiltered.
    Kwargs options{{"header_footer_tolerance", 2}, {"unknown", "x"}};
    EXPECT_EQ(pipeline.parse(Value::array(), options), Value::array({"a", "b", "a"}));
    EXPECT_EQ(a->calls, 2);
    EXPECT_EQ(b->calls, 1);
    for (const auto& seen : b->seen_options) EXPECT_EQ(seen, options.values());
    ASSERT_EQ(a->seen_options.size(), 2u);
    // The second run of `a` sees the full set again, so earlier runs use up none of the options.
    EXPECT_EQ(a->seen_options[1], options.values());
    // Reusable, and parsers added between calls take part in the next call.
    pipeline.add_parser(b);
    EXPECT_EQ(pipeline.parse(Value::array({"in"})), Value::array({"in", "a", "b", "a", "b"}));
}

// The name clashes with the first parameter of parse(). The zero call count shows that it is
// refused up front, not after some parsers have already run.
TEST(PipelineParserTest, LoadedElementsOptionIsATypeErrorBeforeAnyParserRuns) {
    auto a = std::make_shared<TaggingParser>("a");
    PipelineParser pipeline;
    pipeline.add_parser(a);
    EXPECT_THROW(pipeline.parse(Value::array(), Kwargs{{"loaded_elements", Value::array()}}), TypeError);
    EXPECT_EQ(a->calls, 0);
}

TEST(PipelineParserTest, AParserErrorStopsThePipelineAndKeepsItsParsers) {
    auto first = std::make_shared<TaggingParser>("first");
    auto failing = std::make_shared<TaggingParser>("second", true);
    auto third = std::make_shared<TaggingParser>("third");
    PipelineParser pipeline;
    pipeline.add_parser(first);
    pipeline.add_parser(failing);
    pipeline.add_parser(third);
    // Caught by hand because the message matters as well as the type: it must be the stub's own
    // text, with nothing wrapped around it.
    try {
        pipeline.parse(Value::array());
        FAIL() << "expected the second parser's error";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "second failed");
    }
    // The third parser never starts, yet all three stay registered, so the failure doesn't alter
    // the pipeline itself.
    EXPECT_EQ(third->calls, 0);
    EXPECT_EQ(pipeline.parsers.size(), 3u);
}

TEST(PipelineParserTest, BaseParserIsAbstract) {
    // Both checks happen at compile time. The second one fixes that a pipeline can't be used where
    // a BaseParser is expected.
    static_assert(std::is_abstract_v<BaseParser>);
    static_assert(!std::is_base_of_v<BaseParser, PipelineParser>);
}

}  // namespace
}  // namespace zanth_tessel::parser
