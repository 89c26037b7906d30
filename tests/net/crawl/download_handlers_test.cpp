/*
 * Checks the userpwd that ZyteApiHandler prepares, with a fresh handler for each mix of setting
 * and environment variable.
 */
#include "net/crawl/download_handlers.hpp"

#include <gtest/gtest.h>

#include "net/crawl/request.hpp"
#include "net/crawl/settings.hpp"
#include "support/environment.hpp"

namespace zanth_tessel::net::crawl {
namespace {

// The service's key is the setting when given, else the environment's as the handler is made.
TEST(ZyteApiHandler, TheKeyComesFromTheSettingElseTheEnvironment) {
    Settings settings;
    settings.set("ZYTE_API_URL", "http://127.0.0.1:9/v1/");
    const Request page("http://site.test/a");
    {
        EnvironmentScope key({{"ZYTE_API_KEY", "from-env"}});
        ZyteApiHandler handler(settings);
        EXPECT_EQ(handler.prepare(page, settings).userpwd, "from-env:");
        // The variable is still set in this scope, so the next check shows the setting winning
        // over it.
        settings.set("ZYTE_API_KEY", "from-settings");
        EXPECT_EQ(ZyteApiHandler(settings).prepare(page, settings).userpwd, "from-settings:");
    }
    settings.set("ZYTE_API_KEY", "");
    EnvironmentScope none({{"ZYTE_API_KEY", std::nullopt}});
    // With no key from either source the colon stays: an empty user name and password.
    EXPECT_EQ(ZyteApiHandler(settings).prepare(page, settings).userpwd, ":");
}

}  // namespace
}  // namespace zanth_tessel::net::crawl
