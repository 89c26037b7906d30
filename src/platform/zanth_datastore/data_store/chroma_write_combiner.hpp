#pragma once
// ChromaWriteCombiner: writes of several threads to one collection sent as one request. Every
// write to Chroma costs a fixed time on the server (its log and index are updated per request,
// one request at a time), so writers of many small files spend most of their time waiting for
// each other's requests. A write waits while a write of its kind is in flight; the writes of that
// kind that gathered meanwhile then go as one request (upserts, updates and deletes as joined
// record lists; a delete names the ids it removes), and each writer returns once the request that carried
// its write has been answered. A write is applied after it was asked for and before its call
// returns, as if sent alone. When a joined request fails, each write in it is sent alone, so each
// caller gets its own answer.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/zanth_datastore/data_store/request_combiner.hpp"

namespace zanth_datastore {

class ChromaWriteCombiner {
public:
    // A record write: the JSON texts of each field's array ("ids" -> "[\"a\",\"b\"]", ...), every
    // write of one operation naming the same fields; `ids` are the record ids (a request never
    // holds one id twice).
    struct Records {
        std::vector<std::string> ids;
        std::map<std::string, std::string> arrays;
    };
    // Sends `body` as the collection operation `operation` ("upsert", "update", "delete").
    using Send = std::function<void(const std::string& operation, const std::string& body)>;

    explicit ChromaWriteCombiner(Send send) : send_(std::move(send)) {}
    ChromaWriteCombiner(const ChromaWriteCombiner&) = delete;
    ChromaWriteCombiner& operator=(const ChromaWriteCombiner&) = delete;

    // Upserts, updates or deletes (a delete's records: their "ids" alone); rethrows the failure
    // of the request that carried them.
    void write_records(const std::string& operation, Records records);

    // Writes waiting for a request to carry them.
    std::size_t waiting() const;

    // Records a joined request holds at most (Chroma takes at most 5,461 records a request), and
    // bytes of record fields beyond its first write: each request costs Chroma a fixed time that
    // grows with the collection, so many files' writes go in one. A delete names ids alone.
    static constexpr std::size_t kRecordLimit = 2000;
    static constexpr std::size_t kByteLimit = std::size_t{8} << 20;
    static constexpr std::size_t kDeleteLimit = 5000;

private:
    struct Write {
        std::string operation;
        Records records;
        bool done = false;
        std::exception_ptr error;
    };
    void submit(Write& write);
    // The waiting writes of `operation` that fit in one request, oldest first.
    static std::vector<Write*> take_group(std::deque<Write*>& waiting, const std::string& operation);
    static std::string body_of(const std::vector<Write*>& group);
    // Sends the group; each write's outcome set.
    void send_group(const std::vector<Write*>& group);

    Send send_;
    // One request of each operation at a time: a write of one kind is never held up by a
    // request of another that the server is slow to answer.
    RequestCombiner<Write> turns_;
};

}  // namespace zanth_datastore
