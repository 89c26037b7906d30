#include "platform/zanth_inference/em_invoker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include <nlohmann/json.hpp>

#include "common/local_http_server.hpp"
#include "net/http_errors.hpp"
#include "platform/zanth_inference/model_id.hpp"

using namespace zanth_inference;
using zanth_tessel::Kwargs;
using json = nlohmann::json;

namespace {

// The embedding of text number i in these tests: [i, 1].
json vector_for(std::size_t i) { return json::array({double(i), 1.0}); }

class ProviderServer : public ::testing::Test {
protected:
    void SetUp() override {
        auto& s = server_.server();
        // OpenAI, Voyage and Azure OpenAI: {"model"?, "input"} -> {"data": [{"index", "embedding"}]},
        // answered in reverse order to show the client sorts by index.
        auto openai = [this](const httplib::Request& req, httplib::Response& res) {
            if (fail_next_ > 0) {
                --fail_next_;
                res.status = 503;
                return;
            }
            last_auth_ = req.get_header_value("Authorization") + req.get_header_value("api-key");
            last_path_ = req.path + (req.has_param("api-version") ? "?api-version=" + req.get_param_value("api-version") : "");
            json body = json::parse(req.body);
            last_body_ = body;
            if (body.value("input", json::array()).empty()) {
                res.status = 400;
                return;
            }
            json data = json::array();
            for (std::size_t i = body["input"].size(); i-- > 0;)
                data.push_back({{"object", "embedding"}, {"index", i}, {"embedding", vector_for(i)}});
            res.set_content(json{{"object", "list"}, {"data", data}}.dump(), "application/json");
        };
        s.Post("/v1/embeddings", openai);
        s.Post(R"(/openai/deployments/([^/]+)/embeddings)", openai);
        s.Post(R"(/v1beta/models/([^/]+):batchEmbedContents)", [this](const httplib::Request& req, httplib::Response& res) {
            last_auth_ = req.get_header_value("x-goog-api-key");
            last_path_ = req.path;
            json body = json::parse(req.body);
            json out = json::array();
            for (std::size_t i = 0; i < body["requests"].size(); ++i) out.push_back({{"values", vector_for(i)}});
            res.set_content(json{{"embeddings", out}}.dump(), "application/json");
        });
        s.Post(R"(/model/([^/]+)/invoke)", [this](const httplib::Request& req, httplib::Response& res) {
            last_auth_ = req.get_header_value("Authorization");
            last_path_ = req.path;
            json body = json::parse(req.body);
            res.set_content(json{{"embedding", {double(body["inputText"].get<std::string>().size()), 1.0}},
                                 {"inputTextTokenCount", 1}}
                                .dump(),
                            "application/json");
        });
        s.Post("/unauthorised/embeddings", [](const httplib::Request&, httplib::Response& res) {
            res.status = 401;
            res.set_content(R"({"error":{"message":"Incorrect API key provided"}})", "application/json");
        });
        server_.start();
    }

    zt_test::LocalHttpServer server_;
    std::atomic<int> fail_next_{0};
    std::string last_auth_, last_path_;
    json last_body_;
};

TEST_F(ProviderServer, OpenAICompatibleProvidersSendTheirKeyAndKeepInputOrder) {
    std::vector<std::string> texts = {"a", "b", "c"};
    struct Case {
        std::string name;
        std::unique_ptr<BaseEMInvoker> invoker;
        std::string auth, path;
    };
    std::vector<Case> cases;
    cases.push_back({"openai",
                     std::make_unique<OpenAIEMInvoker>(Kwargs{{"model_name", "text-embedding-3-small"},
                                                              {"api_key", "sk-1"},
                                                              {"base_url", server_.url() + "/v1"},
                                                              {"dimensions", 2}}),
                     "Bearer sk-1", "/v1/embeddings"});
    cases.push_back({"voyage",
                     std::make_unique<VoyageEMInvoker>(
                         Kwargs{{"model_name", "voyage-3"}, {"api_key", "pa-2"}, {"base_url", server_.url() + "/v1"}}),
                     "Bearer pa-2", "/v1/embeddings"});
    cases.push_back({"azure",
                     std::make_unique<AzureOpenAIEMInvoker>(Kwargs{
                         {"model_name", "my-deployment"}, {"api_key", "az-3"}, {"azure_endpoint", server_.url() + "/"}}),
                     "az-3", "/openai/deployments/my-deployment/embeddings?api-version=2024-10-21"});
    for (auto& c : cases) {
        auto vectors = c.invoker->embed(texts);
        ASSERT_EQ(vectors.size(), 3u) << c.name;
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(vectors[i], (Embedding{float(i), 1.0f})) << c.name;
        EXPECT_EQ(last_auth_, c.auth) << c.name;
        EXPECT_EQ(last_path_, c.path) << c.name;
    }
    EXPECT_EQ(last_body_.count("model"), 0u);  // Azure names the deployment in the path
}

TEST_F(ProviderServer, GoogleAndBedrockSpeakTheirFormats) {
    GoogleEMInvoker google(Kwargs{{"model_name", "text-embedding-004"}, {"api_key", "g-4"}, {"base_url", server_.url() + "/v1beta"}});
    auto g = google.embed({"x", "y"});
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[1], (Embedding{1.0f, 1.0f}));
    EXPECT_EQ(last_auth_, "g-4");
    EXPECT_EQ(last_path_, "/v1beta/models/text-embedding-004:batchEmbedContents");

    BedrockEMInvoker bedrock(Kwargs{{"model_name", "amazon.titan-embed-text-v2:0"}, {"api_key", "b-5"}, {"base_url", server_.url()}});
    auto b = bedrock.embed({"four", "sixsix"});
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0], (Embedding{4.0f, 1.0f}));
    EXPECT_EQ(b[1], (Embedding{6.0f, 1.0f}));
    EXPECT_EQ(last_auth_, "Bearer b-5");
    EXPECT_EQ(last_path_, "/model/amazon.titan-embed-text-v2:0/invoke");  // the server decodes the path
}

TEST_F(ProviderServer, TransientFailuresAreRetriedAndKeysNeverShown) {
    fail_next_ = 1;
    OpenAIEMInvoker invoker(Kwargs{{"model_name", "m"}, {"api_key", "sk-secret"}, {"base_url", server_.url() + "/v1"}});
    EXPECT_EQ(invoker.embed({"a"}).size(), 1u);
    EXPECT_EQ(fail_next_, 0);

    OpenAIEMInvoker refused(Kwargs{{"model_name", "m"}, {"api_key", "sk-secret"}, {"base_url", server_.url() + "/unauthorised"}});
    try {
        refused.embed({"a"});
        FAIL() << "no error";
    } catch (const zanth_tessel::net::HTTPStatusError& e) {
        EXPECT_EQ(e.status(), 401);
        EXPECT_EQ(std::string(e.what()).find("sk-secret"), std::string::npos);
    }
}

TEST(EMInvokerSettingsTest, MissingOrWrongSettingsAreClearErrors) {
    EXPECT_THROW(OpenAIEMInvoker(Kwargs{}), zanth_tessel::ValueError);
    EXPECT_THROW(OpenAIEMInvoker(Kwargs{{"model_name", "m"}, {"base_url", "file:///tmp"}}), zanth_tessel::ValueError);
    EXPECT_THROW(OpenAIEMInvoker(Kwargs{{"model_name", 5}}), zanth_tessel::TypeError);
    EXPECT_THROW(AzureOpenAIEMInvoker(Kwargs{{"model_name", "d"}}), zanth_tessel::ValueError);
}

TEST(ModelIdTest, ParsesProviderAndModelName) {
    auto id = ModelId::from_string("bedrock/amazon.titan/v2");
    EXPECT_EQ(id.provider, "bedrock");
    EXPECT_EQ(id.name, "amazon.titan/v2");
    for (const char* bad : {"no-slash", "/name", "provider/", ""})
        EXPECT_THROW(ModelId::from_string(bad), zanth_tessel::ValueError) << bad;
}

TEST(LocalEMInvokerTest, DeterministicUnitVectorsThatReflectSharedWords) {
    LocalEMInvoker local(Kwargs{{"dimensions", 64}});
    auto v = local.embed({"The cat sat on the mat", "the CAT sat on the mat", "Quarterly revenue grew", ""});
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0], v[1]);  // case does not matter
    auto dot = [](const Embedding& a, const Embedding& b) {
        double s = 0;
        for (std::size_t i = 0; i < a.size(); ++i) s += double(a[i]) * b[i];
        return s;
    };
    for (const auto& e : v) {
        EXPECT_EQ(e.size(), 64u);
        EXPECT_NEAR(dot(e, e), 1.0, 1e-5);
    }
    EXPECT_LT(dot(v[0], v[2]), 0.5);
    EXPECT_EQ(LocalEMInvoker(Kwargs{{"dimensions", 64}}).embed_one("The cat sat on the mat"), v[0]);
    EXPECT_THROW(LocalEMInvoker(Kwargs{{"dimensions", 0}}), zanth_tessel::ValueError);
}

}  // namespace
