/*
 * Builds retry settings from parsed JSON mappings and checks the values taken, the defaults that
 * stand in for absent keys, and the errors for bad entries. The constructor, model_validate and
 * model_copy refuse bad input with a ValidationError whose text names the failing key. A config
 * that was accepted then decides through should_retry whether a given error is of one of its
 * kinds. The tests share no state, so they can run in any order.
 */
#include "platform/zanth_core/retry_config.hpp"

#include <gtest/gtest.h>

#include "support/errors.hpp"

namespace {

using zanth_core::RetryConfig;
using zanth_tessel::Value;

TEST(RetryConfig, FromMappingSetsEveryField) {
    RetryConfig config(Value::parse(R"({"max_retries": 5, "base_delay": 0.5, "max_delay": 4, "jitter": false,
                                        "timeout": 12.5, "retry_on_exceptions": ["TimeoutError", "ValueError"]})"));
    EXPECT_EQ(config.max_retries, 5);
    // The first call counts as an attempt too, so 5 retries make 6 attempts.
    EXPECT_EQ(config.attempts(), 6);
    EXPECT_DOUBLE_EQ(config.base_delay, 0.5);
    // The mapping holds the integer 4. A delay accepts it and keeps it as a double, which is why
    // the dump below writes 4.0.
    EXPECT_DOUBLE_EQ(config.max_delay, 4.0);
    EXPECT_FALSE(config.jitter);
    EXPECT_DOUBLE_EQ(config.timeout.value(), 12.5);
    ASSERT_EQ(config.retry_on_exceptions.size(), 2u);
    EXPECT_EQ(config.retry_on_exceptions[0].name, "TimeoutError");
    // Comparing text rather than values also pins the key order and the way numbers are written.
    EXPECT_EQ(config.model_dump().dump(),
              R"({"max_retries":5,"base_delay":0.5,"max_delay":4.0,"jitter":false,"timeout":12.5,"retry_on_exceptions":["TimeoutError","ValueError"]})");
}

TEST(RetryConfig, DefaultsAndEmptyMapping) {
    RetryConfig config(Value::object());
    EXPECT_EQ(config.max_retries, 3);
    EXPECT_FALSE(config.timeout.has_value());
    // With no kinds given, an error that no entry names is still retried.
    EXPECT_TRUE(config.should_retry(zanth_tessel::KeyError("any")));
}

TEST(RetryConfig, RefusedEntriesNameTheirKey) {
    // Only a fragment of the error text is given, enough to tie the message to its key and reason.
    struct Case {
        const char* mapping;
        const char* named;
    };
    const Case cases[] = {
        {R"({"max_retry": 1})", "max_retry: unknown field"},
        {R"({"max_retries": "3"})", "max_retries: a whole number"},
        {R"({"max_retries": 2.5})", "max_retries: a whole number"},
        {R"({"max_retries": true})", "max_retries: a whole number"},
        {R"({"max_retries": -1})", "max_retries: must be"},
        {R"({"base_delay": -0.1})", "base_delay: must be"},
        {R"({"max_delay": null})", "max_delay: a number"},
        {R"({"jitter": 1})", "jitter: a boolean"},
        {R"({"timeout": -5})", "timeout: must be"},
        {R"({"retry_on_exceptions": "TimeoutError"})", "retry_on_exceptions: a list"},
        {R"({"retry_on_exceptions": ["NoSuchError"]})", "unknown exception kind NoSuchError"},
    };
    for (const auto& c : cases) {
        try {
            RetryConfig::model_validate(Value::parse(c.mapping));
            // A failure is added without leaving the loop, so one wrongly accepted mapping does
            // not hide the cases after it.
            ADD_FAILURE() << c.mapping << " was accepted";
        } catch (const zanth_tessel::ValidationError& error) {
            EXPECT_NE(std::string(error.what()).find(c.named), std::string::npos) << error.what();
        }
    }
    // Input that is not a mapping at all fails with the same error type as a bad entry.
    EXPECT_THROW(RetryConfig(Value::array()), zanth_tessel::ValidationError);
    // Every failing key is named, not only the first.
    try {
        RetryConfig(Value::parse(R"({"a": 1, "jitter": "no"})"));
        ADD_FAILURE();
    } catch (const zanth_tessel::ValidationError& error) {
        EXPECT_NE(std::string(error.what()).find("a: unknown field"), std::string::npos);
        EXPECT_NE(std::string(error.what()).find("jitter: a boolean"), std::string::npos);
    }
}

TEST(RetryConfig, KindsMatchDerivedKindsInOrder) {
    RetryConfig config(Value::parse(R"({"retry_on_exceptions": ["OSError"]})"));
    EXPECT_TRUE(config.should_retry(zanth_tessel::TimeoutError("slow")));   // derives from OSError
    EXPECT_TRUE(config.should_retry(zanth_tessel::FileNotFoundError("x")));
    EXPECT_FALSE(config.should_retry(zanth_tessel::ValueError("bad")));
    // The list can grow after construction, and should_retry sees the new kind at once.
    // ValidationError then matches through ValueError, which was refused just above.
    config.retry_on_exceptions.push_back(zanth_core::ExceptionKind::of<zanth_tessel::ValueError>("ValueError"));
    EXPECT_TRUE(config.should_retry(zanth_tessel::ValidationError("bad")));
}

TEST(RetryConfig, ModelCopyLaysUpdateOverAndValidates) {
    RetryConfig base(Value::parse(R"({"max_retries": 1, "jitter": false})"));
    // Keys absent from the update keep the base's values, here jitter, and the base itself stays
    // unchanged.
    RetryConfig copy = base.model_copy(Value::parse(R"({"max_retries": 7})"));
    EXPECT_EQ(copy.max_retries, 7);
    EXPECT_FALSE(copy.jitter);
    EXPECT_EQ(base.max_retries, 1);
    // The update goes through the same checks as a new mapping: null does not mean "keep" or "use
    // the default".
    EXPECT_THROW(base.model_copy(Value::parse(R"({"jitter": null})")), zanth_tessel::ValidationError);
}

}  // namespace
