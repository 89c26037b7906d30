/*
 * Runs the caption converter against a local chat server and checks both ends of each call: the
 * JSON body the server captured, and the caption and metadata that come back. The converter helper
 * ties a converter to one server's address, and picture_urls lifts the pictures out of a captured
 * body in sending order. The first test feeds a table of requests through one converter and looks
 * at the last captured request after each. The second test counts requests at its end, to show
 * that refused input never reached the server.
 */
#include "platform/zanth_multimodal/lm_based_image_to_caption.hpp"

#include <gtest/gtest.h>

#include "common/chat_server.hpp"
#include "expect_failure.hpp"
#include "platform/zanth_multimodal/preset_image_to_caption.hpp"
#include "support/environment.hpp"
#include "support/errors.hpp"

namespace {

using zanth_multimodal::LMBasedImageToCaption;
using zanth_tessel::Value;
namespace presets = zanth_multimodal::preset_image_to_caption;

const char* const kGif = "R0lGODlh";  // the signature of a GIF, as Base64

// The converter as ingest --generate ImageCaptionDataGenerator builds it, against `server`.
std::shared_ptr<LMBasedImageToCaption> converter(const zt_test::ChatServer& server) {
    // The server's address reaches the invoker through the environment, and this object lives only
    // until the function returns. The invoker therefore has to be built inside this function,
    // while the variable is set.
    zanth_tessel::EnvironmentScope url({{"OPENAI_BASE_URL", server.base_url()}});
    auto prompts = std::make_shared<zanth_inference::PromptBuilder>(std::string(presets::DEFAULT_SYSTEM_PROMPT),
                                                                    std::string(presets::DEFAULT_USER_PROMPT));
    // The part before the slash picks the provider and is not sent: the first test expects the
    // body to name just "caption-model".
    return LMBasedImageToCaption::from_lm_components(prompts,
                                                     zanth_inference::build_lm_invoker("openai/caption-model", "k"));
}

// The URLs of the pictures a captured request carried, in order.
std::vector<std::string> picture_urls(const nlohmann::json& body) {
    std::vector<std::string> urls;
    // Message 0 is the system prompt, so the pictures are looked for in the last message. A part
    // without a type counts as "" and is skipped.
    for (const auto& part : body["messages"].back()["content"])
        if (part.value("type", "") == "image_url") urls.push_back(part["image_url"]["url"].get<std::string>());
    return urls;
}

TEST(LMBasedImageToCaption, SendsTheRequestValuesAndPicturesAndReturnsTheAnswer) {
    zt_test::ChatServer server;
    // The inner line end must survive and the two trailing ones must go, which is why the expected
    // result is "a chart\nof sales".
    server.set_reply([](const nlohmann::json&) -> std::optional<std::string> { return "a chart\nof sales\n\n"; });
    auto captions = converter(server);
    // The source is given as bare Base64 with no type, so the image/gif in this URL has to be
    // worked out from the bytes themselves.
    const std::string gif_url = std::string("data:image/gif;base64,") + kGif;
    struct Case {
        const char* name;
        std::string source;
        Value request;
        std::vector<std::string> prompt_lines;  // lines the user prompt must hold
        // Compared as a whole, so an additional or missing key fails the case. Attachments are
        // left out of it even when the request gives some.
        Value metadata;
        // The source comes first, then the attachments in the order given.
        std::vector<std::string> pictures;
    };
    // In the first case the empty attachment is dropped: three entries leave two pictures, which
    // with the source makes three. In the last case null counts as not given, and a mapping is
    // written into the prompt as JSON with its accents unescaped while the metadata keeps it as a
    // mapping. The plain string "one" given as attachments adds no picture there.
    const std::vector<Case> cases = {
        {"all values, page pictures as context",
         kGif,
         {{"image_one_liner", "Sales chart"},
          {"image_description", "Bars by quarter"},
          {"domain_knowledge", "finance"},
          {"number_of_captions", 2},
          {"attachments_context", Value::array({"", "https://pages.test/p1.png", gif_url})}},
         {"Image one-liner: Sales chart", "Image description: Bars by quarter", "Domain knowledge: finance",
          "Write 2 different captions"},
         {{"image_one_liner", "Sales chart"},
          {"image_description", "Bars by quarter"},
          {"domain_knowledge", "finance"},
          {"number_of_captions", 2}},
         {gif_url, "https://pages.test/p1.png", gif_url}},
        {"nothing given: the defaults",
         "http://img.test/a.png",
         Value::object(),
         {"Image one-liner: Not given", "Domain knowledge: Not given", "Write 5 different captions"},
         {{"image_one_liner", "Not given"},
          {"image_description", "Not given"},
          {"domain_knowledge", "Not given"},
          {"number_of_captions", 5}},
         {"http://img.test/a.png"}},
        {"null and structured values",
         gif_url,
         {{"image_one_liner", nullptr}, {"domain_knowledge", {{"field", "médecine"}}}, {"attachments_context", "one"}},
         {"Image one-liner: Not given", R"(Domain knowledge: {"field": "médecine"})"},
         {{"image_one_liner", "Not given"},
          {"image_description", "Not given"},
          {"domain_knowledge", {{"field", "médecine"}}},
          {"number_of_captions", 5}},
         {gif_url}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The server keeps the requests of earlier cases, so each case checks for exactly one more
        // than it found.
        std::size_t before = server.requests().size();
        auto result = captions->convert(c.source, c.request);
        EXPECT_EQ(result.result, "a chart\nof sales");
        EXPECT_EQ(result.metadata, c.metadata);
        auto requests = server.requests();
        // Must be an ASSERT: with no request captured, back() below would read from an empty list.
        ASSERT_EQ(requests.size(), before + 1);
        const auto& body = requests.back().body;
        EXPECT_EQ(body["model"], "caption-model");
        EXPECT_EQ(body["messages"][0]["role"], "system");
        EXPECT_EQ(body["messages"][0]["content"], std::string(presets::DEFAULT_SYSTEM_PROMPT));
        std::string prompt = zt_test::ChatServer::user_text(body);
        for (const auto& line : c.prompt_lines) EXPECT_NE(prompt.find(line), std::string::npos) << line << "\n" << prompt;
        EXPECT_EQ(picture_urls(body), c.pictures);
    }
}

TEST(LMBasedImageToCaption, NoAnswerAndBadInput) {
    zt_test::ChatServer server;
    // A reply function that yields no text must lead to a result without a value, not to an
    // exception. This call is the single request counted at the end.
    server.set_reply([](const nlohmann::json&) -> std::optional<std::string> { return std::nullopt; });
    auto captions = converter(server);
    EXPECT_FALSE(captions->convert(kGif, Value::object()).result.has_value());

    zt_test::expect_failure<zanth_tessel::ValueError>([&] { captions->convert("", Value::object()); },
                                                      "Image source is required");
    zt_test::expect_failure<zanth_tessel::TypeError>([&] { captions->convert(kGif, Value::array()); },
                                                     "a caption request must be a mapping");
    zt_test::expect_failure<zanth_tessel::ValueError>([&] { captions->convert("not base64 at all!", Value::object()); },
                                                      "Attachment:");
    // Here the source itself is good; one attachment with an ftp address is enough to refuse the
    // whole call.
    zt_test::expect_failure<zanth_tessel::ValueError>(
        [&] { captions->convert(kGif, {{"attachments_context", Value::array({"ftp://pages.test/p1.png"})}}); },
        "Attachment:");
    EXPECT_EQ(server.requests().size(), 1u);  // no request for input that cannot be sent
    EXPECT_THROW(LMBasedImageToCaption(nullptr, nullptr), zanth_tessel::ValueError);
}

}  // namespace
