#pragma once
// Stand-in for the connector service's SDK: sign in as a user, ask for an integration, run a
// connector action. Wire protocol (docs/downloaders.md), every request with "X-API-Key":
//   POST {base}/auth/login                      {"identifier", "secret"}   -> {"token": T}
//   GET  {base}/connectors/{app}/integration    Bearer T                   -> {"has_integration": bool}
//   POST {base}/connectors/{app}/actions/{name} Bearer T, {"params": {...}}
//        -> {"items": [{"data": {"filename": N, "file": BASE64}}, ...]}
// A non-2xx reply is net::HTTPStatusError; transport failures the httpx kinds.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/http_client.hpp"

namespace kvconnectors {

inline constexpr const char* DEFAULT_API_BASE_URL = "https://api.kvconnectors.com";

struct User {
    std::string token;
};

struct ConnectorFile {
    std::string filename;
    std::string file;  // the whole content
};

// One returned item; `data` is absent when the service sent none.
struct Item {
    std::optional<ConnectorFile> data;
};

class KVConnectors;

class ActionResponse {
public:
    explicit ActionResponse(std::vector<Item> items) : items_(std::move(items)) {}
    const std::vector<Item>& get_all_items() const { return items_; }

private:
    std::vector<Item> items_;
};

class Action {
public:
    Action(KVConnectors& client, std::string app, std::string name);
    Action& params(std::map<std::string, std::string> params);
    Action& token(std::string token);
    ActionResponse run();

private:
    KVConnectors& client_;
    std::string app_, name_, token_;
    std::map<std::string, std::string> params_;
};

class Connector {
public:
    Connector(KVConnectors& client, std::string app) : client_(&client), app_(std::move(app)) {}
    Action action(const std::string& name) const { return Action(*client_, app_, name); }

private:
    KVConnectors* client_;
    std::string app_;
};

class KVConnectors {
public:
    // `max_body_bytes` bounds a reply (files come back whole). Every call is bounded by the HTTP
    // client's default limits (docs/downloaders.md).
    KVConnectors(std::string api_key, std::string api_base_url = DEFAULT_API_BASE_URL,
                 std::size_t max_body_bytes = std::size_t{256} << 20);

    User authenticate(const std::string& identifier, const std::string& secret);
    bool user_has_integration(const std::string& app, const std::string& token);
    Connector connect(const std::string& app);

    const std::string& api_base_url() const { return base_url_; }
    // The limits every call runs under: the HTTP client's defaults (no call takes a time-out).
    zanth_tessel::net::TransferLimits limits() const;

private:
    friend class Action;
    // `secret`: a credential in `body`, kept out of every message.
    zanth_tessel::net::HttpResponse send(const std::string& method, const std::string& path, const std::string& token,
                                         const std::string& body, const std::string& secret = "");
    std::string api_key_;
    std::string base_url_;
    zanth_tessel::net::HttpClient http_;
};

}  // namespace kvconnectors
