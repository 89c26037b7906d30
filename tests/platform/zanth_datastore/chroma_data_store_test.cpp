/*
 * Runs the data store against a Chroma server shared by the tests, writing through vector(),
 * reading through fulltext() and counting on the store itself, all over one collection. Most tests
 * take a collection name of their own, because records left under a reused name would change their
 * counts. Where the store's view is not enough, a test talks to the server over plain HTTP, to see
 * the raw metadata, to plant a record in an older form or to delete the collection. The later
 * tests cover two stores on one collection, many threads reading at once, and a collection or
 * server that is gone.
 */
#include "platform/zanth_datastore/data_store/chroma_data_store.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <future>
#include <set>

#include "common/chroma_server.hpp"
#include "common/free_port.hpp"
#include "net/http_client.hpp"
#include "platform/zanth_datastore/core/filters.hpp"
#include "platform/zanth_inference/local_em_invoker.hpp"
#include "support/json.hpp"

using namespace zanth_datastore;
using zanth_core::Chunk;
using zanth_tessel::Kwargs;
using zanth_tessel::Value;

namespace {

// Both capabilities are attached here, since vector() throws on a store that was never given one.
// Calling this twice with one name gives two separate stores over the same collection, which the
// listing test uses to play two indexers.
std::shared_ptr<ChromaDataStore> make_store(const std::string& collection) {
    auto store = std::make_shared<ChromaDataStore>(
        Kwargs{{"collection_name", collection}, {"url", zt_test::shared_chroma().url()}});
    Kwargs vector;
    // The vectors have 32 dimensions. A record upserted by hand into such a collection needs an
    // embedding of that same length.
    vector.set_object("em_invoker", std::shared_ptr<zanth_inference::BaseEMInvoker>(
                                        std::make_shared<zanth_inference::LocalEMInvoker>(Kwargs{{"dimensions", 32}})));
    store->with_vector(vector);
    store->with_fulltext({});
    return store;
}

// The content is derived from the id, so a test can tell whether a text came back with the right
// record. Keys in extra are laid over the three basic ones: a repeated key takes the value from
// extra, a new one is added.
Chunk chunk(const std::string& id, const std::string& file, Value extra = Value::object()) {
    Value metadata = {{"source", "a.pdf"}, {"file_id", file}, {"chunk_id", id}};
    for (auto it = extra.begin(); it != extra.end(); ++it) metadata[it.key()] = it.value();
    return Chunk{id, "text of " + id, metadata};
}

TEST(ChromaDataStoreTest, MetadataOfAnyShapeReadsBackAsWritten) {
    auto store = make_store("shapes");
    Value extra = {{"page_number", 3},
                   {"coordinates", {10, 20.5, 30, 40}},
                   {"media", Value::array({{{"media_type", "image"}}})},
                   {"previous_chunk", nullptr},
                   {"flag", true},
                   {"ratio", 0.25}};
    Chunk written = chunk("f-Chunker-1", "f", extra);
    // Written through one capability and read through the other, which shows that both work on the
    // same records.
    store->vector().create(written);
    auto read = store->fulltext().retrieve(F::eq("metadata.chunk_id", "f-Chunker-1"));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].id, written.id);
    EXPECT_EQ(read[0].content, written.content);
    EXPECT_EQ(read[0].metadata.dump(), written.metadata.dump());  // values and key order
    // The store keeps its own note under "zt_layout", listing the key order and the keys held as
    // JSON text. A caller's value there would clash with it, so the write is refused.
    EXPECT_THROW(store->vector().create(chunk("bad", "f", {{"zt_layout", "x"}})), zanth_tessel::ValueError);
}

// Chroma's own view of a collection: ids and raw metadata, as another reader sees them.
Value raw_records(const std::string& collection, const std::string& body) {
    zanth_tessel::net::HttpClient http;
    std::string base = zt_test::shared_chroma().url() + "/api/v2/tenants/default_tenant/databases/default_database/collections/";
    // The record calls address a collection by its id, so the name is looked up first.
    auto found = http.get(base + collection);
    // EXPECT is used because ASSERT can only stand in a function that returns void.
    EXPECT_TRUE(found.ok()) << found.body;
    std::string id = zanth_tessel::json::loads(found.body)["id"].get<std::string>();
    // An empty body reads the metadata of the collection's records; a body that is not empty is
    // sent as an upsert.
    auto reply = http.post_json(base + id + "/" + (body.empty() ? "get" : "upsert"),
                                body.empty() ? R"({"include":["metadatas"]})" : body);
    EXPECT_TRUE(reply.ok()) << reply.body;
    return zanth_tessel::json::loads(reply.body);
}

TEST(ChromaDataStoreTest, ScalarsAreStoredAsThemselvesAndNullsNotAtAll) {
    auto store = make_store("filterable");
    store->vector().create(chunk("p-C-1", "p",
                                 {{"page_number", 3}, {"previous_chunk", nullptr}, {"next_chunk", "p-C-2"},
                                  {"position", Value::array({{{"page_number", 3}}})}}));
    // Index 0 is enough, as the collection holds a single record at this point.
    Value stored = raw_records("filterable", "")["metadatas"][0];
    EXPECT_EQ(stored["page_number"], 3);
    EXPECT_EQ(stored["next_chunk"], "p-C-2");
    EXPECT_FALSE(stored.contains("previous_chunk")) << stored.dump();
    EXPECT_TRUE(stored["position"].is_string());  // Chroma holds no lists
    EXPECT_EQ(store->get_size(F::eq("metadata.page_number", 3)), 1);
    // The null is not kept as the text "null" either, so a filter on that text finds nothing.
    EXPECT_EQ(store->get_size(F::eq("metadata.previous_chunk", "null")), 0);

    // A null replacing a value clears it; the record reads back with the null.
    store->vector().update({{"metadata", {{"next_chunk", nullptr}}}}, F::eq("metadata.chunk_id", "p-C-1"));
    EXPECT_FALSE(raw_records("filterable", "")["metadatas"][0].contains("next_chunk"));
    // at(0) throws when nothing was found, so an empty result fails the test instead of being read
    // out of bounds.
    Value read = store->fulltext().retrieve(F::eq("metadata.file_id", "p")).at(0).metadata;
    EXPECT_TRUE(read.contains("previous_chunk") && read["previous_chunk"].is_null());
    EXPECT_TRUE(read.contains("next_chunk") && read["next_chunk"].is_null());
    EXPECT_EQ(read["position"], Value::array({{{"page_number", 3}}}));

    // Records stored when nulls were the JSON text "null" read back the same.
    Value legacy = {{"file_id", "o"},
                    {"previous_chunk", "null"},
                    {"zt_layout", R"({"keys":["file_id","previous_chunk"],"json":["previous_chunk"]})"}};
    // Sent past the store, because the store no longer writes nulls in this form.
    Value upsert = {{"ids", Value::array({"old"})},
                    {"documents", Value::array({"old text"})},
                    {"embeddings", Value::array({Value(std::vector<double>(32, 0.5))})},
                    {"metadatas", Value::array({legacy})}};
    raw_records("filterable", upsert.dump());
    Value old = store->fulltext().retrieve(F::eq("metadata.file_id", "o")).at(0).metadata;
    // The keys come back in the order that "zt_layout" lists them, and "previous_chunk" is parsed
    // because it is listed under "json". The layout entry itself does not show.
    EXPECT_EQ(old.dump(), R"({"file_id":"o","previous_chunk":null})");
}

TEST(ChromaDataStoreTest, UpsertReplacesTheWholeRecord) {
    auto store = make_store("replace");
    store->vector().create(chunk("f-C-1", "f", {{"old_key", "gone soon"}}));
    Chunk replacement = chunk("f-C-1", "f", {{"new_key", Value::array({1, 2})}});
    replacement.content = "new text";
    // create() on an id already held replaces the record: old_key is gone, not merged. An update,
    // by contrast, leaves the keys it does not name.
    store->vector().create(replacement);
    auto read = store->fulltext().retrieve(F::eq("metadata.file_id", "f"));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].content, "new text");
    EXPECT_FALSE(read[0].metadata.contains("old_key"));
    EXPECT_EQ(read[0].metadata["new_key"], Value::array({1, 2}));
}

// The writes and reads of a run: records under ids of their own, written as they are (again
// when a write is tried again), read without their texts, and the ids a read found deleted.
TEST(ChromaDataStoreTest, NewRecordsAreWrittenAsTheyAreAndFoundIdsDeleted) {
    auto store = make_store("run-records");
    std::vector<Chunk> records = {chunk("a-C-1@r", "a", {{"zt_position", 1}}), chunk("a-C-2@r", "a", {{"zt_position", 2}})};
    // Writing the same records twice must leave two records, not four, and must not fail on ids
    // already present.
    store->vector().create_new(records);
    store->vector().create_new(records);  // a write tried again
    auto read = store->fulltext().retrieve(F::eq("metadata.file_id", "a"));
    ASSERT_EQ(read.size(), 2u);
    // Each text is checked against the record's own chunk_id, so this check does not depend on the
    // order of the reply.
    for (const auto& r : read) EXPECT_EQ(r.content, "text of " + r.metadata["chunk_id"].get<std::string>());
    auto metadata = store->fulltext().retrieve_metadata(F::eq("metadata.file_id", "a"));
    ASSERT_EQ(metadata.size(), 2u);
    EXPECT_EQ(metadata[0].metadata.dump(), read[0].metadata.dump());

    // What a read found goes; a record that matches the filter only since it was read stays.
    store->vector().create(chunk("a-C-3", "a"));
    // By now the filter matches three records. The id list narrows the deletion to the two that
    // were read, so a-C-3 survives.
    store->vector().remove_found(F::eq("metadata.file_id", "a"), {"a-C-1@r", "a-C-2@r"});
    auto left = store->fulltext().retrieve(F::eq("metadata.file_id", "a"));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].id, "a-C-3");
}

TEST(ChromaDataStoreTest, FiltersCountsPatchesAndDeletes) {
    auto store = make_store("filters");
    std::vector<Chunk> records;
    for (int i = 1; i <= 3; ++i) records.push_back(chunk("a-C-" + std::to_string(i), "a"));
    records.push_back(chunk("b-C-1", "b"));
    store->vector().create(records);
    EXPECT_EQ(store->get_size(F::eq("metadata.file_id", "a")), 3);
    // Both conditions must hold for one record: a-C-2 exists, but in file a, so the count is 0.
    EXPECT_EQ(store->get_size(F::and_(F::eq("metadata.chunk_id", "a-C-2"), F::eq("metadata.file_id", "b"))), 0);
    // An empty filter matches the whole collection: three records of a and one of b.
    EXPECT_EQ(store->get_size({}), 4);

    // The patch is merged into the metadata of the matching record, so source, which it does not
    // name, is still there afterwards.
    store->vector().update({{"metadata", {{"reviewed", true}, {"tags", {"x"}}}}},
                           F::and_(F::eq("metadata.chunk_id", "a-C-2"), F::eq("metadata.file_id", "a")));
    auto patched = store->fulltext().retrieve(F::eq("metadata.chunk_id", "a-C-2"));
    ASSERT_EQ(patched.size(), 1u);
    EXPECT_EQ(patched[0].metadata["reviewed"], true);
    EXPECT_EQ(patched[0].metadata["tags"], Value::array({"x"}));
    EXPECT_EQ(patched[0].metadata["source"], "a.pdf");

    // Within file a, everything but a-C-1 goes: a-C-2 and a-C-3. The file condition is what
    // protects b-C-1, which the exclusion alone would also match.
    store->vector().remove(F::and_(F::eq("metadata.file_id", "a"), F::not_in("metadata.chunk_id", {"a-C-1"})));
    auto left = store->fulltext().retrieve(F::eq("metadata.file_id", "a"));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].id, "a-C-1");
    EXPECT_EQ(store->get_size(F::eq("metadata.file_id", "b")), 1);
}

TEST(ChromaDataStoreTest, OrdersByOrderThenByChunkPositionAndPages) {
    auto store = make_store("ordering");
    std::vector<Chunk> records;
    // Written out of order, with 10 and 11 beside 1 and 2: sorted as text, f-C-10 would come
    // before f-C-2.
    for (int i : {10, 2, 1, 11, 3}) records.push_back(chunk("f-C-" + std::to_string(i), "f"));  // no "order"
    // An explicit order of 0 puts this record first, although its id ends in 7.
    records.push_back(chunk("f-Other-7", "f", {{"order", 0}}));
    store->vector().create(records);
    // No limit and no offset, sorted by the order key.
    QueryOptions all{std::nullopt, 0, std::string("metadata.order")};
    auto sorted = store->fulltext().retrieve(F::eq("metadata.file_id", "f"), all);
    std::vector<std::string> ids;
    for (const auto& r : sorted) ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"f-Other-7", "f-C-1", "f-C-2", "f-C-3", "f-C-10", "f-C-11"}));
    // Limit 2 at offset 4 skips f-Other-7, f-C-1, f-C-2 and f-C-3, leaving f-C-10 and f-C-11. The
    // offset therefore counts in sorted order.
    auto page = store->fulltext().retrieve(F::eq("metadata.file_id", "f"), QueryOptions{2, 4, std::string("metadata.order")});
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0].id, "f-C-10");
}

TEST(ChromaDataStoreTest, PagesAndCountsShowAnotherStoresWritesAtOnce) {
    auto store = make_store("listing");
    auto other = make_store("listing");  // another indexer of the same collection
    std::vector<Chunk> records;
    for (int i = 1; i <= 5; ++i) records.push_back(chunk("f-C-" + std::to_string(i), "f"));
    store->vector().create(records);
    Filter file = F::eq("metadata.file_id", "f");
    // Asks for two records at a time from the given offset, in sorted order.
    auto page = [&](long offset) {
        std::vector<std::string> ids;
        for (const auto& r : store->fulltext().retrieve(file, QueryOptions{2, offset, std::string("metadata.order")}))
            ids.push_back(r.id);
        return ids;
    };
    EXPECT_EQ(page(0), (std::vector<std::string>{"f-C-1", "f-C-2"}));
    EXPECT_EQ(store->get_size(file), 5);
    // The first store has already answered a page and a count for this filter. Anything it kept
    // from those answers must not hide what the other store writes now.
    other->vector().create(chunk("f-C-6", "f"));
    EXPECT_EQ(page(4), (std::vector<std::string>{"f-C-5", "f-C-6"}));
    EXPECT_EQ(store->get_size(file), 6);
    other->vector().remove(F::eq("metadata.chunk_id", "f-C-1"));
    // With f-C-1 gone, the later records move up one place, so the first page starts at f-C-2.
    EXPECT_EQ(page(0), (std::vector<std::string>{"f-C-2", "f-C-3"}));
    EXPECT_EQ(store->get_size(file), 5);
    other->vector().update({{"metadata", {{"reviewed", true}}}}, F::eq("metadata.chunk_id", "f-C-3"));
    // Of f-C-2 to f-C-6, offset 1 is f-C-3, the record just patched. It must show the new key and
    // still have its text and its other metadata.
    auto second = store->fulltext().retrieve(file, QueryOptions{1, 1, std::string("metadata.order")});
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].content, "text of f-C-3");
    EXPECT_EQ(second[0].metadata["reviewed"], true);
    EXPECT_EQ(second[0].metadata["source"], "a.pdf");
    // An offset past the five remaining records gives an empty page, not an error.
    EXPECT_TRUE(store->fulltext().retrieve(file, QueryOptions{2, 9, std::string("metadata.order")}).empty());
}

// Reads of many threads at once share gets, split here by Chroma's filter rules: each must get
// what Chroma answers it alone, also for ranges, exclusions and numbers of two kinds.
TEST(ChromaDataStoreTest, ReadsOfManyThreadsAtOnceAnswerAsEachAlone) {
    auto store = make_store("joined-reads");
    std::vector<Chunk> records;
    for (int f = 0; f < 4; ++f)
        for (int i = 0; i < 5; ++i) {
            // Ranks run from 0 to 3 here, and only rank 0 is a "head".
            Value extra = {{"rank", i}, {"kind", i == 0 ? "head" : "run"}};
            if (i == 4) extra = {{"rank", 2.5}};  // a real where the others hold integers; no kind
            records.push_back(chunk("f" + std::to_string(f) + "-C-" + std::to_string(i), "f" + std::to_string(f), extra));
        }
    store->vector().create(records);
    std::vector<Filter> filters;
    // Six filters for each of the four files make 24 reads: a plain equality, two ranges, an
    // exclusion, a narrower equality and one that spans files.
    for (int f = 0; f < 4; ++f) {
        Filter file = F::eq("metadata.file_id", "f" + std::to_string(f));
        filters.push_back(file);
        filters.push_back(F::and_(file, F::lt("metadata.rank", 2)));
        // The bound is a real while most ranks are integers, so the two kinds of number meet in
        // one comparison.
        filters.push_back(F::and_(file, F::gte("metadata.rank", 2.0)));
        filters.push_back(F::and_(file, F::not_in("metadata.kind", Value::array({"run", "head"}))));
        filters.push_back(F::and_(file, F::eq("metadata.rank", 0)));
        // This one names no file. For f = 1 to 3 it matches one record in each of the four files;
        // for f = 0 it matches none, as rank 0 has the kind "head".
        filters.push_back(F::and_(F::eq("metadata.rank", f), F::eq("metadata.kind", "run")));  // an "$in" of integers
    }
    // A set, because the order of a reply is not under test. Id and text are joined so that a text
    // handed to the wrong record shows as a difference.
    auto answer = [&](const Filter& filter) {
        std::set<std::string> ids;
        for (const auto& r : store->fulltext().retrieve(filter)) ids.insert(r.id + "|" + r.content);
        return std::make_pair(ids, store->get_size(filter));
    };
    std::vector<std::pair<std::set<std::string>, long>> alone;
    // The expected answers are taken one after another on this thread, before other reads exist
    // that they could be joined with.
    for (const auto& filter : filters) alone.push_back(answer(filter));
    // Index 3 is the exclusion for the first file. The count guards against a baseline that is
    // itself empty.
    EXPECT_EQ(alone[3].second, 1);  // the record without a kind
    // How the reads group depends on timing, so the same comparison is made in several rounds.
    for (int round = 0; round < 3; ++round) {
        // The count must equal the number of threads started, or those waiting would never be
        // released.
        std::barrier start(static_cast<std::ptrdiff_t>(filters.size()));
        // Declared after the barrier so that it is destroyed first: futures from std::async wait
        // for their threads, which still use the barrier.
        std::vector<std::future<std::pair<std::set<std::string>, long>>> at_once;
        for (const auto& filter : filters)
            at_once.push_back(std::async(std::launch::async, [&, filter] {
                // Holds each thread until all 24 are here, so the reads overlap. This needs
                // std::launch::async, since a deferred task would start only at get() and the
                // barrier would never fill.
                start.arrive_and_wait();
                return answer(filter);
            }));
        for (std::size_t i = 0; i < filters.size(); ++i) EXPECT_EQ(at_once[i].get(), alone[i]) << "filter " << i;
    }
}

TEST(ChromaDataStoreTest, DeletedCollectionIsReportedInTheStoresOwnWords) {
    auto store = make_store("vanishing");
    store->vector().create(chunk("v-C-1", "v"));
    zanth_tessel::net::HttpClient http;
    // Deletes the collection without the store's knowledge, after the store has already used it.
    auto reply = http.request({"DELETE",
                               zt_test::shared_chroma().url() +
                                   "/api/v2/tenants/default_tenant/databases/default_database/collections/vanishing",
                               {}, "", std::nullopt});
    ASSERT_TRUE(reply.ok()) << reply.body;
    // Written as try and catch, not EXPECT_THROW, because the exact message matters as well as the
    // type.
    try {
        store->vector().remove(F::eq("metadata.file_id", "v"));
        FAIL() << "no error";
    } catch (const zanth_tessel::ValueError& e) {
        EXPECT_STREQ(e.what(), "Collection vanishing does not exist.");
    }
    // The next call gets (creates) the collection again.
    EXPECT_EQ(store->get_size(F::eq("metadata.file_id", "v")), 0);
}

TEST(ChromaDataStoreTest, StoreDownIsAConnectionError) {
    // Nothing listens on a port that was just found free, so connecting is refused.
    ChromaDataStore store(Kwargs{{"collection_name", "down"},
                                 {"url", "http://127.0.0.1:" + std::to_string(zt_test::free_port())}});
    store.with_fulltext({});
    // Building the store and attaching fulltext pass without a server; the error comes with the
    // first read.
    EXPECT_THROW(store.fulltext().retrieve({}), zanth_tessel::net::ConnectError);
    // This failure has nothing to do with the server: with_vector was not called on this store.
    EXPECT_THROW(store.vector(), zanth_tessel::AttributeError);
}

}  // namespace
