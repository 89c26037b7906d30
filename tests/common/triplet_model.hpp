#pragma once
// A scripted knowledge-graph model on a ChatServer: the text after "Text:\n" is read as
// statements "Head RELATION Tail" separated by ";" and answered as the triplets JSON the
// extractor asks for (types PERSON for the head, ORG for the tail). A text holding "MALFORMED"
// is answered with prose.
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "common/chat_server.hpp"
#include "platform/zanth_inference/lm_invoker.hpp"

namespace zt_test {

inline std::string triplet_answer(const std::string& text) {
    if (text.find("MALFORMED") != std::string::npos) return "Sorry, I cannot help with that.";
    nlohmann::json triplets = nlohmann::json::array();
    std::stringstream statements(text);
    std::string statement;
    while (std::getline(statements, statement, ';')) {
        std::stringstream words(statement);
        std::string head, relation, tail;
        if (words >> head >> relation >> tail)
            triplets.push_back({{"head", head}, {"head_type", "PERSON"}, {"relation", relation}, {"tail", tail},
                                {"tail_type", "ORG"}});
    }
    return "```json\n" + nlohmann::json{{"triplets", triplets}}.dump() + "\n```";
}

inline void answer_triplets(ChatServer& server) {
    server.set_reply([](const nlohmann::json& body) -> std::optional<std::string> {
        std::string user = ChatServer::user_text(body);
        const auto at = user.find("Text:\n");
        return triplet_answer(at == std::string::npos ? user : user.substr(at + 6));
    });
}

// An invoker of `server` that does not retry.
inline std::shared_ptr<zanth_inference::LMInvoker> triplet_invoker(const ChatServer& server) {
    zanth_inference::LMInvokerConfig config;
    zanth_core::RetryConfig retry;
    retry.max_retries = 0;
    retry.timeout = 10;
    config.retry_config = retry;
    return std::make_shared<zanth_inference::LMInvoker>("openai", "kg-model", server.base_url(), "sk-test", config);
}

}  // namespace zt_test
