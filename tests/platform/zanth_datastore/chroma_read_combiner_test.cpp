// Reads of several threads joined into one get: what the joined get asks Chroma, which records
// each reader gets back, and when a read is sent again alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "net/http_errors.hpp"
#include "platform/zanth_datastore/data_store/chroma_filter.hpp"
#include "platform/zanth_datastore/data_store/chroma_read_combiner.hpp"
#include "support/errors.hpp"
#include "support/value.hpp"

namespace zanth_datastore::chroma_read_combiner_test {

using zanth_tessel::Value;

// A server stand-in that answers every get with all of `records`; the first get is held until
// released, so that the reads of other threads gather behind it.
struct HeldReadServer {
    Value records = {{"ids", Value::array()}, {"metadatas", Value::array()}};
    std::mutex mutex;
    std::vector<Value> requests;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::function<void(const Value&)> fail;

    void add(const std::string& id, Value metadata) {
        records["ids"].push_back(id);
        records["metadatas"].push_back(std::move(metadata));
    }
    Value send(const std::string& body) {
        Value parsed = Value::parse(body);
        bool first;
        {
            std::lock_guard lock(mutex);
            first = requests.empty();
            requests.push_back(parsed);
        }
        if (first) {
            EXPECT_EQ(released.wait_for(std::chrono::minutes(1)), std::future_status::ready);
        }
        if (fail) fail(parsed);
        return records;
    }
};

std::vector<std::string> ids_of(const Value& reply) {
    std::vector<std::string> out;
    for (const auto& id : reply["ids"]) out.push_back(id.get<std::string>());
    return out;
}

// Runs `held` and then `reads` on threads of their own, the reads queued behind the held one
// before the server answers; each read's ids, or its error text.
std::vector<std::string> read_behind_held(HeldReadServer& server, ChromaReadCombiner& combiner,
                                          const std::function<Value()>& held,
                                          const std::vector<std::function<Value()>>& reads) {
    auto outcome = [](const std::function<Value()>& read) {
        try {
            std::string joined;
            for (const auto& id : ids_of(read())) joined += (joined.empty() ? "" : ",") + id;
            return joined;
        } catch (const std::exception& e) {
            return std::string("error: ") + e.what();
        }
    };
    auto first = std::async(std::launch::async, [&] { return outcome(held); });
    while (true) {
        std::lock_guard lock(server.mutex);
        if (!server.requests.empty()) break;
    }
    std::vector<std::future<std::string>> rest;
    for (const auto& read : reads) rest.push_back(std::async(std::launch::async, [&, read] { return outcome(read); }));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (combiner.waiting() < reads.size() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    server.release.set_value();
    std::vector<std::string> outcomes = {first.get()};
    for (auto& f : rest) outcomes.push_back(f.get());
    return outcomes;
}

TEST(ChromaReadCombiner, ReadsThatGatherShareOneGetAndEachGetsItsOwnRecords) {
    HeldReadServer server;
    server.add("a1", {{"file_id", "A"}, {"zt_run", 3}, {"zt_kind", "run"}});
    server.add("a2", {{"file_id", "A"}, {"zt_run", 9}, {"zt_kind", "run"}});
    server.add("a3", {{"file_id", "A"}, {"zt_kind", "chunk"}});
    server.add("b1", {{"file_id", "B"}, {"zt_run", 2}, {"zt_kind", "head"}});
    server.add("b2", {{"file_id", "B"}, {"zt_run", 2.5}});  // a real where the filter has an integer
    ChromaReadCombiner combiner([&](const std::string& body) { return server.send(body); });
    const Filter older_a = F::and_(F::eq("metadata.file_id", "A"), F::lt("metadata.zt_run", 5));
    const Filter loose_a = F::and_(F::eq("metadata.file_id", "A"), F::not_in("metadata.zt_kind", Value::array({"run", "head"})));
    const Filter ids_a = F::eq("metadata.file_id", "A");
    const Filter doubtful_b = F::and_(F::eq("metadata.file_id", "B"), F::gte("metadata.zt_run", 2));
    const Value none = Value::array();
    const Filter held = F::eq("metadata.file_id", "held");
    auto outcomes = read_behind_held(server, combiner, [&] { return combiner.get_where(held, none); },
                                     {[&] { return combiner.get_where(older_a, none); },
                                      [&] { return combiner.get_where(loose_a, Value::array({"metadatas"})); },
                                      [&] { return combiner.get_where(ids_a, none); },
                                      [&] { return combiner.get_where(doubtful_b, none); }});
    // The held read had the server's whole answer, being alone; the doubtful read was
    // sent again alone and got the server's answer as is.
    EXPECT_EQ(outcomes, (std::vector<std::string>{"a1,a2,a3,b1,b2", "a1", "a3", "a1,a2,a3", "a1,a2,a3,b1,b2"}));
    ASSERT_EQ(server.requests.size(), 3u);
    // The joined get asks for each clause's equalities only, with the metadata to split it by;
    // clauses that differ in the file alone go as one "$in", its values in the order the reads
    // queued, which is any.
    const Value& joined = server.requests[1];
    EXPECT_EQ(joined["include"], Value::array({"metadatas"}));
    Value where = joined["where"];
    if (where.contains("file_id") && where["file_id"].contains("$in"))
        std::sort(where["file_id"]["$in"].begin(), where["file_id"]["$in"].end());
    EXPECT_EQ(where, (Value{{"file_id", {{"$in", Value::array({"A", "B"})}}}})) << joined.dump();
    // Alone, a read asks for its whole filter.
    EXPECT_EQ(server.requests[2]["where"]["$and"].size(), 2u) << server.requests[2].dump();
}

TEST(ChromaReadCombiner, ClausesThatDifferInTheirFirstValueAloneAreAskedAsOneIn) {
    HeldReadServer server;
    server.add("@r1", {{"file_id", "A"}, {"zt_position", 0}});
    server.add("a1@r1", {{"file_id", "A"}, {"zt_position", 1}});
    server.add("@r2", {{"file_id", "B"}, {"zt_position", 0}});
    server.add("c1", {{"file_id", "C"}, {"page", 2}});
    server.add("d1", {{"file_id", 7}, {"zt_position", 0}});
    server.add("e1", {{"file_id", "E"}, {"zt_kind", "chunk"}});
    ChromaReadCombiner combiner([&](const std::string& body) { return server.send(body); });
    auto head_of = [](Value file) { return F::and_(F::eq("metadata.file_id", std::move(file)), F::eq("metadata.zt_position", 0)); };
    const Filter head_a = head_of("A"), head_b = head_of("B"), head_a_again = head_of("A"), head_7 = head_of(7);
    const Filter page_c = F::and_(F::eq("metadata.file_id", "C"), F::eq("metadata.page", 2));
    const Filter flag = F::eq("metadata.flag", true);
    auto loose_of = [](Value file) {
        return F::and_(F::eq("metadata.file_id", std::move(file)), F::not_in("metadata.zt_kind", Value::array({"run", "head"})));
    };
    const Filter loose_d = loose_of("D"), loose_e = loose_of("E");
    const Value none = Value::array();
    auto outcomes = read_behind_held(server, combiner, [&] { return combiner.get_where(F::eq("metadata.file_id", "held"), none); },
                                     {[&] { return combiner.get_where(head_a, none); },
                                      [&] { return combiner.get_where(head_b, none); },
                                      [&] { return combiner.get_where(head_a_again, none); },
                                      [&] { return combiner.get_where(head_7, none); },
                                      [&] { return combiner.get_where(page_c, none); },
                                      [&] { return combiner.get_where(flag, none); },
                                      [&] { return combiner.get_where(loose_d, none); },
                                      [&] { return combiner.get_where(loose_e, none); }});
    EXPECT_EQ(outcomes, (std::vector<std::string>{"@r1,a1@r1,@r2,c1,d1,e1", "@r1", "@r2", "@r1", "d1", "c1", "", "", "e1"}));
    ASSERT_EQ(server.requests.size(), 2u);
    // One "$in" a shape, each value once; an exclusion is not asked (Chroma passes over every
    // record it matches: nearly all) but checked here; texts and integers apart (Chroma's "$in"
    // holds one kind), so the lone integer clause goes as it is, as do a clause of its own shape
    // and a boolean. The reads queue in any order: compared as sets.
    const Value position0 = {{"zt_position", {{"$eq", 0}}}};
    std::multiset<std::string> expected = {
        Value{{"$and", Value::array({Value{{"file_id", {{"$in", Value::array({"A", "B"})}}}}, position0})}}.dump(),
        Value{{"$and", Value::array({Value{{"file_id", {{"$eq", 7}}}}, position0})}}.dump(),
        Value{{"$and", Value::array({Value{{"file_id", {{"$eq", "C"}}}}, Value{{"page", {{"$eq", 2}}}}})}}.dump(),
        Value{{"flag", {{"$eq", true}}}}.dump(),
        Value{{"file_id", {{"$in", Value::array({"D", "E"})}}}}.dump(),
    };
    std::multiset<std::string> asked;
    for (Value clause : server.requests[1]["where"]["$or"]) {
        Value& first = clause.contains("$and") ? clause["$and"][0] : clause;
        if (first.contains("file_id") && first["file_id"].contains("$in")) {
            Value& values = first["file_id"]["$in"];
            std::sort(values.begin(), values.end());
        }
        asked.insert(clause.dump());
    }
    EXPECT_EQ(asked, expected) << server.requests[1]["where"].dump();
}

TEST(ChromaReadCombiner, AJoinedGetThatFailsGivesEachReadItsOwnAnswer) {
    struct Case {
        const char* name;
        std::function<void(const Value&)> fail;
        std::vector<std::string> outcomes;  // held, good, bad
        std::size_t requests;
    };
    const std::vector<Case> cases = {
        // The server refuses one clause: each read asks again alone.
        {"refused clause",
         [](const Value& body) {
             if (body.dump().find("\"bad\"") != std::string::npos) throw zanth_tessel::ValueError("bad clause");
         },
         {"r", "r", "error: bad clause"},
         4},
        // No connection: every read of the get fails at once, none is sent again.
        {"no connection",
         [](const Value& body) {
             if (body.dump().find("held") == std::string::npos) throw zanth_tessel::net::ConnectError("refused");
         },
         {"r", "error: refused", "error: refused"},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeldReadServer server;
        server.add("r", {{"file_id", "good"}});
        server.fail = c.fail;
        ChromaReadCombiner combiner([&](const std::string& body) { return server.send(body); });
        const Filter good = F::eq("metadata.file_id", "good"), bad = F::eq("metadata.file_id", "bad");
        const Filter held = F::eq("metadata.file_id", "held");
        auto outcomes = read_behind_held(server, combiner, [&] { return combiner.get_where(held, Value::array()); },
                                         {[&] { return combiner.get_where(good, Value::array()); },
                                          [&] { return combiner.get_where(bad, Value::array()); }});
        EXPECT_EQ(outcomes, c.outcomes);
        EXPECT_EQ(server.requests.size(), c.requests);
    }
}

TEST(ChromaReadCombiner, MatchesAsChromaDoesOrSaysItCannotTell) {
    const Value metadata = {{"text", "7"}, {"count", 7}, {"ratio", 0.5}, {"flag", true}};
    const std::optional<bool> yes = true, no = false, unsure = std::nullopt;
    struct Case {
        Filter filter;
        std::optional<bool> expected;
    };
    const Case cases[] = {
        {F::eq("metadata.text", "7"), yes},
        {F::eq("metadata.text", 7), no},  // a text never equals a number
        {F::eq("metadata.count", "7"), no},
        {F::eq("metadata.count", 7), yes},
        {F::eq("metadata.count", 7.0), unsure},
        {F::eq("metadata.flag", true), yes},
        {F::eq("metadata.flag", 1), unsure},
        {F::eq("metadata.missing", "x"), no},
        {F::not_in("metadata.missing", Value::array({"x"})), yes},
        {F::not_in("metadata.text", Value::array({"6", "7"})), no},
        {F::not_in("metadata.text", Value::array({"6"})), yes},
        {F::not_in("metadata.count", Value::array({"6"})), yes},
        {F::lt("metadata.count", 8), yes},
        {F::gte("metadata.count", 8), no},
        {F::lt("metadata.ratio", 1.0), yes},
        {F::lt("metadata.ratio", 1), unsure},
        {F::lt("metadata.text", 8), no},
        {F::gte("metadata.missing", 0), no},
        {F::and_(F::eq("metadata.text", "7"), F::eq("metadata.count", 7.0)), unsure},
        {F::and_(F::eq("metadata.text", "8"), F::eq("metadata.count", 7.0)), no},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(ChromaFilter::matches(cases[i].filter, metadata), cases[i].expected) << i;
}

}  // namespace zanth_datastore::chroma_read_combiner_test

namespace zanth_datastore::chroma_read_combiner_test {

// Alone, a read without texts still asks Chroma for its equalities only (a range or an exclusion
// costs Chroma a pass over every record it matches, such as position 0: the heads of every file)
// and is matched here; with texts, or when the records leave Chroma's answer in doubt, it asks
// for its whole filter.
TEST(ChromaReadCombiner, AReadAloneAsksForItsEqualitiesOnly) {
    struct Case {
        const char* name;
        Filter filters;
        Value include;
        std::vector<std::string> ids;
        std::vector<std::size_t> conditions_asked;  // per request
    };
    const Value records = {{"ids", Value::array({"h", "c", "r", "x"})},
                           {"documents", Value::array({"F", "text", "text", "text"})},
                           {"metadatas", Value::array({Value{{"file_id", "F"}, {"zt_run", 3}},
                                                       Value{{"file_id", "F"}, {"zt_kind", "chunk"}},
                                                       Value{{"file_id", "F"}, {"zt_kind", "run"}, {"zt_run", 9}},
                                                       Value{{"file_id", "F"}, {"order", 1.5}}})}};
    const Filter head = F::and_(F::eq("metadata.file_id", "F"), F::lt("metadata.zt_run", 5));
    const Filter loose = F::and_(F::eq("metadata.file_id", "F"), F::not_in("metadata.zt_kind", Value::array({"run"})));
    const Filter doubtful = F::and_(F::eq("metadata.file_id", "F"), F::gte("metadata.order", 1));
    const Case cases[] = {
        {"a range", head, Value::array(), {"h"}, {1}},
        {"an exclusion, metadata asked", loose, Value::array({"metadatas"}), {"h", "c", "x"}, {1}},
        {"a range with texts", head, Value::array({"documents", "metadatas"}), {"h", "c", "r", "x"}, {2}},
        {"a real against an integer", doubtful, Value::array(), {"h", "c", "r", "x"}, {1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Value> asked;
        ChromaReadCombiner combiner([&](const std::string& body) {
            asked.push_back(Value::parse(body));
            return records;
        });
        Value reply = combiner.get_where(c.filters, c.include);
        EXPECT_EQ(ids_of(reply), c.ids);
        std::vector<std::size_t> conditions;
        for (const auto& request : asked)
            conditions.push_back(request["where"].contains("$and") ? request["where"]["$and"].size() : 1);
        EXPECT_EQ(conditions, c.conditions_asked);
        // Narrowed here, the reply holds what was asked for only, as Chroma's would.
        if (c.conditions_asked == std::vector<std::size_t>{1}) {
            EXPECT_EQ(reply["metadatas"].is_null(), c.include.empty());
        }
    }
}

}  // namespace zanth_datastore::chroma_read_combiner_test

namespace zanth_datastore::chroma_read_combiner_test {

// A joined get's records are handed out by the text its reads' first condition names: each read
// gets the records holding that text, in the reply's order, never a record whose value is a
// number or another text, and a value Chroma compares in ways we cannot tell (a list) still
// sends the read again alone.
TEST(ChromaReadCombiner, AJoinedGetsRecordsGoToTheReadsNamingTheirText) {
    const Value none = Value::array();
    const Filter held = F::eq("metadata.file_id", "held");
    const Filter a = F::and_(F::eq("metadata.file_id", "A"), F::lt("metadata.zt_run", 5));
    const Filter seven = F::eq("metadata.file_id", "7");
    const Filter absent = F::eq("metadata.file_id", "C");
    const Filter by_kind = F::eq("metadata.zt_kind", "head");
    {
        HeldReadServer server;
        server.add("a1", {{"file_id", "A"}, {"zt_run", 3}});
        server.add("b1", {{"file_id", "B"}, {"zt_run", 3}, {"zt_kind", "head"}});
        server.add("n1", {{"file_id", 7}, {"zt_run", 3}});
        server.add("a2", {{"file_id", "A"}, {"zt_run", 4}, {"zt_kind", "head"}});
        server.add("a3", {{"file_id", "A"}, {"zt_run", 8}});
        server.add("s1", {{"file_id", "7"}});
        server.add("x1", {{"zt_run", 1}});
        ChromaReadCombiner combiner([&](const std::string& body) { return server.send(body); });
        auto outcomes = read_behind_held(server, combiner, [&] { return combiner.get_where(held, none); },
                                         {[&] { return combiner.get_where(a, none); },
                                          [&] { return combiner.get_where(seven, none); },
                                          [&] { return combiner.get_where(absent, none); },
                                          [&] { return combiner.get_where(by_kind, none); }});
        EXPECT_EQ(outcomes, (std::vector<std::string>{"a1,b1,n1,a2,a3,s1,x1", "a1,a2", "s1", "", "b1,a2"}));
        EXPECT_EQ(server.requests.size(), 2u);
    }
    {
        HeldReadServer server;
        server.add("a1", {{"file_id", "A"}, {"zt_run", 3}});
        server.add("l1", {{"file_id", Value::array({"A"})}, {"zt_run", 3}});
        ChromaReadCombiner combiner([&](const std::string& body) { return server.send(body); });
        auto outcomes = read_behind_held(server, combiner, [&] { return combiner.get_where(held, none); },
                                         {[&] { return combiner.get_where(a, none); },
                                          [&] { return combiner.get_where(absent, none); }});
        // Both were sent again alone and got the server's answer as is.
        EXPECT_EQ(outcomes, (std::vector<std::string>{"a1,l1", "a1,l1", "a1,l1"}));
        EXPECT_EQ(server.requests.size(), 4u);
    }
}

}  // namespace zanth_datastore::chroma_read_combiner_test
