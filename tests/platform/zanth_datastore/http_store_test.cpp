#include "platform/zanth_datastore/data_store/http_store.hpp"

#include <gtest/gtest.h>

#include "platform/zanth_inference/local_em_invoker.hpp"
#include "support/errors.hpp"
#include "support/json.hpp"

namespace zanth_datastore {
namespace {

using zanth_tessel::Kwargs;
using zanth_tessel::Value;

TEST(HttpStore, VectorsAreWrittenInTheirShortestExactForm) {
    const std::vector<float> vector = {0.1f, -2.5f, 1.0f, 3.4028235e38f, 1e-7f, 0.0f};
    std::string body = "\"v\":";
    http_store::append_vector(body, vector);
    EXPECT_EQ(body, "\"v\":[0.1,-2.5,1,3.4028235e+38,1e-07,0]");
    const Value back = zanth_tessel::json::loads(body.substr(4));
    for (std::size_t i = 0; i < vector.size(); ++i) EXPECT_EQ(static_cast<float>(back[i].get<double>()), vector[i]);
    std::string empty;
    http_store::append_vector(empty, {});
    EXPECT_EQ(empty, "[]");
}

TEST(HttpStore, RequestTextReplacesInvalidUtf8) {
    EXPECT_EQ(http_store::wire(Value{{"content", "a\xff"}}), "{\"content\":\"a\xef\xbf\xbd\"}");
}

TEST(HttpStore, EmbeddingInvokerMustBeOne) {
    std::shared_ptr<zanth_inference::BaseEMInvoker> invoker =
        std::make_shared<zanth_inference::LocalEMInvoker>(Kwargs{{"dimensions", 4}});
    Kwargs given;
    given.set_object("em_invoker", invoker);
    EXPECT_EQ(http_store::em_invoker(given), invoker);
    Kwargs none;
    Kwargs text{{"em_invoker", "local"}};
    Kwargs empty;
    empty.set_object("em_invoker", std::shared_ptr<zanth_inference::BaseEMInvoker>());
    for (const Kwargs* wrong : {&none, &text, &empty}) EXPECT_THROW(http_store::em_invoker(*wrong), zanth_tessel::TypeError);
}

}  // namespace
}  // namespace zanth_datastore
