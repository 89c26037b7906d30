// Writes of several threads joined into shared requests: which writes share a request, what the
// joined body holds, and whose call fails when a joined request fails.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "net/http_errors.hpp"
#include "platform/zanth_datastore/data_store/chroma_write_combiner.hpp"
#include "support/errors.hpp"
#include "support/value.hpp"

namespace zanth_datastore::chroma_write_combiner_test {

using Records = ChromaWriteCombiner::Records;

Records records(const std::vector<std::string>& ids) {
    Records r;
    r.ids = ids;
    std::string list;
    for (const auto& id : ids) list += (list.empty() ? "\"" : ",\"") + id + "\"";
    r.arrays["ids"] = "[" + list + "]";
    std::string metadatas;
    for (std::size_t i = 0; i < ids.size(); ++i) metadatas += i ? ",{}" : "{}";
    r.arrays["metadatas"] = "[" + metadatas + "]";
    return r;
}

// A server stand-in: records each request; the first is held until released, so that the
// writes of other threads gather behind it.
struct HeldServer {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> requests;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::function<void(const std::string&)> fail;  // throws for a body the server refuses
    std::size_t sent_while_held = 0;  // requests sent after the held one, before its release

    void send(const std::string& operation, const std::string& body) {
        bool first;
        {
            std::lock_guard lock(mutex);
            first = requests.empty();
            requests.emplace_back(operation, body);
        }
        if (first) {
            EXPECT_EQ(released.wait_for(std::chrono::minutes(1)), std::future_status::ready);
        }
        if (fail) fail(body);
    }
};

// Starts `writes` on threads of their own behind a held first write, waits until all are
// queued, releases the server; the outcome of each write ("" for success).
std::vector<std::string> run_behind_held(HeldServer& server, ChromaWriteCombiner& combiner,
                                         const std::function<void()>& held,
                                         const std::vector<std::function<void()>>& writes) {
    auto outcome = [](const std::function<void()>& write) {
        try {
            write();
            return std::string();
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    };
    auto first = std::async(std::launch::async, [&] { return outcome(held); });
    while (true) {  // the held request is in flight once the server has it
        std::lock_guard lock(server.mutex);
        if (!server.requests.empty()) break;
    }
    std::vector<std::future<std::string>> rest;
    for (const auto& write : writes) rest.push_back(std::async(std::launch::async, [&, write] { return outcome(write); }));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (combiner.waiting() < writes.size() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    {
        std::lock_guard lock(server.mutex);
        server.sent_while_held = server.requests.size() - 1;
    }
    server.release.set_value();
    std::vector<std::string> outcomes = {first.get()};
    for (auto& f : rest) outcomes.push_back(f.get());
    return outcomes;
}

TEST(ChromaWriteCombiner, WritesThatGatherShareOneRequestPerKind) {
    {
        HeldServer server;
        ChromaWriteCombiner combiner([&](const std::string& op, const std::string& body) { server.send(op, body); });
        auto outcomes = run_behind_held(server, combiner, [&] { combiner.write_records("upsert", records({"h"})); },
                                        {[&] { combiner.write_records("upsert", records({"a", "b"})); },
                                         [&] { combiner.write_records("upsert", records({"c"})); },
                                         [&] { combiner.write_records("upsert", records({"b"})); }});
        for (const auto& o : outcomes) EXPECT_EQ(o, "");
        ASSERT_EQ(server.requests.size(), 3u);
        EXPECT_EQ(server.requests[0].second, R"({"ids":["h"],"metadatas":[{}]})");
        // Queued in any order of their threads: two upserts, the repeated id "b" waiting for a
        // request without it.
        std::multiset<std::string> upserted;
        for (std::size_t r = 1; r < server.requests.size(); ++r) {
            zanth_tessel::Value parsed = zanth_tessel::Value::parse(server.requests[r].second);
            std::set<std::string> ids;
            for (const auto& id : parsed["ids"]) ids.insert(id.get<std::string>());
            EXPECT_EQ(ids.size(), parsed["ids"].size()) << server.requests[r].second;
            EXPECT_EQ(parsed["metadatas"].size(), ids.size()) << server.requests[r].second;
            upserted.insert(ids.begin(), ids.end());
        }
        EXPECT_EQ(upserted, (std::multiset<std::string>{"a", "b", "b", "c"}));
    }
    {
        // Deletes behind a delete: one list of their ids.
        HeldServer server;
        ChromaWriteCombiner combiner([&](const std::string& op, const std::string& body) { server.send(op, body); });
        auto ids = [](const std::vector<std::string>& list) {
            Records r;
            r.ids = list;
            r.arrays["ids"] = zanth_tessel::Value(list).dump();
            return r;
        };
        auto outcomes = run_behind_held(server, combiner, [&] { combiner.write_records("delete", ids({"e"})); },
                                        {[&] { combiner.write_records("delete", ids({"f1", "f2"})); },
                                         [&] { combiner.write_records("delete", ids({"g"})); }});
        for (const auto& o : outcomes) EXPECT_EQ(o, "");
        ASSERT_EQ(server.requests.size(), 2u);
        zanth_tessel::Value joined = zanth_tessel::Value::parse(server.requests[1].second);
        std::multiset<std::string> deleted;
        for (const auto& id : joined["ids"]) deleted.insert(id.get<std::string>());
        EXPECT_EQ(deleted, (std::multiset<std::string>{"f1", "f2", "g"})) << server.requests[1].second;
    }
}

TEST(ChromaWriteCombiner, AJoinedRequestThatFailsGivesEachWriteItsOwnAnswer) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> fail;
        std::vector<std::string> outcomes;  // h, good, bad
        std::size_t requests;
    };
    const std::vector<Case> cases = {
        // The server refuses one record: the joined request fails, each write is sent alone.
        {"refused record",
         [](const std::string& body) {
             if (body.find("\"bad\"") != std::string::npos) throw zanth_tessel::ValueError("bad record");
         },
         {"", "", "bad record"},
         4},
        // No connection: every write of the request fails at once, none is sent again.
        {"no connection",
         [](const std::string& body) {
             if (body.find("\"h\"") == std::string::npos) throw zanth_tessel::net::ConnectError("refused");
         },
         {"", "refused", "refused"},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeldServer server;
        server.fail = c.fail;
        ChromaWriteCombiner combiner([&](const std::string& op, const std::string& body) { server.send(op, body); });
        auto outcomes = run_behind_held(server, combiner, [&] { combiner.write_records("update", records({"h"})); },
                                        {[&] { combiner.write_records("update", records({"good"})); },
                                         [&] { combiner.write_records("update", records({"bad"})); }});
        EXPECT_EQ(outcomes, c.outcomes);
        EXPECT_EQ(server.requests.size(), c.requests);
    }
}

// Chroma applies one write request at a time, so a write of any kind waits while another is out
// (a lone delete sent beside an upsert only adds a request), and the writes gathered meanwhile
// go as one request per kind, at most kByteLimit bytes of fields beyond the first write.
TEST(ChromaWriteCombiner, WritesOfEveryKindWaitForTheWriteOutAndGatherByKind) {
    {
        HeldServer server;
        ChromaWriteCombiner combiner([&](const std::string& op, const std::string& body) { server.send(op, body); });
        auto outcomes = run_behind_held(server, combiner, [&] { combiner.write_records("upsert", records({"h"})); },
                                        {[&] { combiner.write_records("delete", records({"d1"})); },
                                         [&] { combiner.write_records("update", records({"u"})); },
                                         [&] { combiner.write_records("delete", records({"d2"})); },
                                         [&] { combiner.write_records("upsert", records({"a"})); }});
        for (const auto& o : outcomes) EXPECT_EQ(o, "");
        EXPECT_EQ(server.sent_while_held, 0u);
        ASSERT_EQ(server.requests.size(), 4u);
        std::multiset<std::string> kinds;
        for (std::size_t r = 1; r < server.requests.size(); ++r) {
            kinds.insert(server.requests[r].first);
            if (server.requests[r].first == "delete") {
                EXPECT_EQ(zanth_tessel::Value::parse(server.requests[r].second)["ids"].size(), 2u);
            }
        }
        EXPECT_EQ(kinds, (std::multiset<std::string>{"delete", "update", "upsert"}));
    }
    {
        HeldServer server;
        ChromaWriteCombiner combiner([&](const std::string& op, const std::string& body) { server.send(op, body); });
        auto large = [](const std::string& id) {
            Records r = records({id});
            r.arrays["documents"] = zanth_tessel::Value::array({std::string(ChromaWriteCombiner::kByteLimit * 3 / 4, 'x')}).dump();
            return r;
        };
        auto outcomes = run_behind_held(server, combiner, [&] { combiner.write_records("upsert", records({"h"})); },
                                        {[&] { combiner.write_records("upsert", large("a")); },
                                         [&] { combiner.write_records("upsert", large("b")); }});
        for (const auto& o : outcomes) EXPECT_EQ(o, "");
        EXPECT_EQ(server.requests.size(), 3u);
    }
}

}  // namespace zanth_datastore::chroma_write_combiner_test
