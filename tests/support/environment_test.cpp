#include "support/environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "common/temp_dir.hpp"
#include "support/process.hpp"

namespace zanth_tessel {
namespace {

// The variable these tests read; the process never sets it.
constexpr const char* kUnsetName = "ZT_ENVIRONMENT_TEST_VALUE";

TEST(Environment, ProcessValuesUnlessAScopeGivesOthers) {
    ASSERT_EQ(std::getenv(kUnsetName), nullptr);
    ASSERT_NE(std::getenv("PATH"), nullptr);
    EXPECT_EQ(environment_variable(kUnsetName), std::nullopt);
    EXPECT_EQ(environment_variable("PATH"), std::string(std::getenv("PATH")));
    {
        EnvironmentScope outer({{kUnsetName, "outer"}, {"PATH", std::nullopt}});
        EXPECT_EQ(environment_variable(kUnsetName), "outer");
        EXPECT_EQ(environment_variable("PATH"), std::nullopt);  // given as unset
        EXPECT_EQ(environment_variable("HOME"), ProcessEnvironment().get("HOME"));  // not given: the process's
        {
            EnvironmentScope inner({{kUnsetName, ""}});
            EXPECT_EQ(environment_variable(kUnsetName), "");  // set and empty is not unset
            EXPECT_EQ(environment_variable("PATH"), std::nullopt);  // the outer scope still answers
        }
        EXPECT_EQ(environment_variable(kUnsetName), "outer");
        EXPECT_EQ(std::getenv(kUnsetName), nullptr);  // the process is never changed
    }
    EXPECT_EQ(environment_variable(kUnsetName), std::nullopt);
    EXPECT_EQ(environment_variable("PATH"), std::string(std::getenv("PATH")));
}

using EnvironmentTestValues = std::initializer_list<EnvironmentScope::Values::value_type>;

TEST(Environment, AScopeEndedOutOfOrderTakesOnlyItsOwnValues) {
    auto first = std::make_unique<EnvironmentScope>(EnvironmentTestValues{{kUnsetName, "first"}});
    auto second = std::make_unique<EnvironmentScope>(EnvironmentTestValues{{"ZT_ENVIRONMENT_TEST_OTHER", "x"}});
    first.reset();
    // The second scope fell back to the first's values when it began; it keeps them alive.
    EXPECT_EQ(environment_variable(kUnsetName), "first");
    second.reset();
    EXPECT_EQ(environment_variable(kUnsetName), std::nullopt);  // nothing of either is left
    EXPECT_EQ(environment_variable("ZT_ENVIRONMENT_TEST_OTHER"), std::nullopt);
}

// A host's own source answers every name, on every thread.
class FixedEnvironment final : public Environment {
public:
    std::optional<std::string> get(std::string_view name) const override {
        if (name == kUnsetName) return "from the host";
        return std::nullopt;
    }
};

TEST(Environment, AHostSourceAnswersOnEveryThread) {
    EnvironmentScope scope(std::make_shared<FixedEnvironment>());
    std::optional<std::string> seen, path;
    std::thread([&] {
        seen = environment_variable(kUnsetName);
        path = environment_variable("PATH");
    }).join();
    EXPECT_EQ(seen, "from the host");
    EXPECT_EQ(path, std::nullopt);
}

ProcessOptions environment_test_shell() {
    ProcessOptions options;
    options.argv = {"sh", "-c", "exit 0"};
    return options;
}

TEST(Environment, ProgramsAreFoundOnTheScopesPath) {
    zt_test::TempDir dir;
    {
        EnvironmentScope scope({{"PATH", dir.str()}});
        EXPECT_THROW(run_process(environment_test_shell()), FileNotFoundError);
    }
    EXPECT_TRUE(run_process(environment_test_shell()).ok());
}

}  // namespace
}  // namespace zanth_tessel
