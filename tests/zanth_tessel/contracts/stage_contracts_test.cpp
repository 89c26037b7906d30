/*
 * Checks the stage interfaces mostly at compile time: a base class that could be instantiated
 * directly stops the build before a test runs. Small subclasses then forward to the base bodies,
 * so the runtime tests can observe what those bodies return when an override delegates to them.
 */
#include <gtest/gtest.h>

#include <type_traits>

#include "zanth_tessel/chunker.hpp"
#include "zanth_tessel/converter.hpp"
#include "zanth_tessel/data_generator.hpp"
#include "zanth_tessel/downloader.hpp"
#include "zanth_tessel/housekeeping.hpp"
#include "zanth_tessel/indexer.hpp"
#include "zanth_tessel/loader.hpp"
#include "zanth_tessel/parser.hpp"
#include "zanth_tessel/request_handler.hpp"
#include "zanth_tessel/response_handler.hpp"
#include "zanth_tessel/wenra_router.hpp"

using namespace zanth_tessel;

static_assert(std::is_abstract_v<loader::BaseLoader>);
static_assert(std::is_abstract_v<parser::BaseParser>);
static_assert(std::is_abstract_v<chunker::BaseChunker>);
static_assert(std::is_abstract_v<data_generator::BaseDataGenerator>);
static_assert(std::is_abstract_v<downloader::BaseDownloader>);
static_assert(std::is_abstract_v<wenra_router::BaseWenraRouter>);
static_assert(std::is_abstract_v<indexer::BaseIndexer>);
static_assert(std::is_abstract_v<converter::BaseConverter>);
static_assert(std::is_abstract_v<housekeeping::BaseHouseKeeping>);
static_assert(std::is_abstract_v<request_handler::BaseRequestHandler>);
static_assert(std::is_abstract_v<response_handler::BaseResponseHandler>);

namespace {

class EchoLoader : public loader::BaseLoader {
public:
    // Default arguments come from the static type of the call, so a one-argument call on an
    // EchoLoader uses the defaults declared here.
    Value load(const std::string& source, const Value& loaded_elements = nullptr,
               const Kwargs& kwargs = {}) override {
        seen = loaded_elements;
        return BaseLoader::load(source, loaded_elements, kwargs);
    }
    // Starts as a string so that a null stored by load differs from load never having run.
    Value seen = "unset";
};

class NothingDownloader : public downloader::BaseDownloader {
public:
    std::vector<std::string> download(const std::string& s, const std::string& o,
                                      const Kwargs& k = {}) override {
        return BaseDownloader::download(s, o, k);
    }
};

class CountingRouter : public wenra_router::BaseWenraRouter {
public:
    // The result is the argument count, so two values give 2 and an empty list gives 0.
    Value route(const std::vector<Value>& args, const Kwargs& = {}) override { return args.size(); }
};

struct PartialResponseHandler : response_handler::BaseResponseHandler {
    void handle_success_response(const Kwargs&) override {}
    void handle_failed_response(const Kwargs&) override {}
};
// Two of the handlers are overridden and the type is still abstract, so handle_deleted_response
// must stay pure in the base.
static_assert(std::is_abstract_v<PartialResponseHandler>);

struct FullResponseHandler : PartialResponseHandler {
    // A pure virtual function may still have a body, reachable only by a qualified call like this
    // one.
    void handle_deleted_response(const Kwargs& k) override { BaseResponseHandler::handle_deleted_response(k); }
};
static_assert(!std::is_abstract_v<FullResponseHandler>);

}  // namespace

TEST(StageContracts, LoaderDefaultsAndBaseBodies) {
    EchoLoader loader;
    EXPECT_TRUE(loader.load("a.txt").is_null());
    EXPECT_TRUE(loader.seen.is_null());
    // The base body must tolerate a keyword it does not know and still return null.
    Kwargs unknown{{"meant_for_someone_else", 1}};
    EXPECT_TRUE(loader.load("a.txt", Value::array(), unknown).is_null());
    EXPECT_EQ(loader.seen, Value::array());
    EXPECT_EQ(loader.class_name(), "EchoLoader");
}

TEST(StageContracts, DownloaderAndRouter) {
    NothingDownloader downloader;
    EXPECT_TRUE(downloader.download("http://example.invalid", "/tmp").empty());
    CountingRouter router;
    EXPECT_EQ(router.route({}), 0);
    EXPECT_EQ(router.route({Value("a"), Value(2)}), 2);
    FullResponseHandler handler;
    // Nothing is asserted here: the call passes by linking and returning without an exception.
    handler.handle_deleted_response({});
}
