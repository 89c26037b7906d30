#pragma once
// ChromaReadCombiner: reads of several threads from one collection sent as one get. Chroma
// answers one request at a time and each costs it a fixed time, so many writers of small files,
// each reading a few records between its writes, mostly wait for each other's reads. A read waits
// while a read of its kind (by "where" clause, by ids) is in flight; the reads of that kind that
// gathered meanwhile then go as one get (an "$or" of their clauses, those of one shape as one
// "$in", or the union of their ids), and each reader gets the records of the reply its own read
// asks for. Each clause of a joined read without texts asks Chroma for its equalities only
// (Chroma passes over every record a range or an exclusion matches, once per clause). Each
// filter is matched against the reply here with Chroma's rules; a record that those rules leave
// in doubt (a number compared with one of another kind) sends that read again alone, as does a
// joined get the server refuses. A read sees the store at a moment between its call and its
// return, as if sent alone.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/zanth_datastore/core/filters.hpp"
#include "platform/zanth_datastore/data_store/request_combiner.hpp"
#include "support/value.hpp"

namespace zanth_datastore {

class ChromaReadCombiner {
public:
    // Sends `body` as a get of the collection; Chroma's reply.
    using Send = std::function<zanth_tessel::Value(const std::string& body)>;

    explicit ChromaReadCombiner(Send send) : send_(std::move(send)) {}
    ChromaReadCombiner(const ChromaReadCombiner&) = delete;
    ChromaReadCombiner& operator=(const ChromaReadCombiner&) = delete;

    // The records `filters` (not empty) matches, as a get reply holding "ids" and the fields
    // `include` names ("documents", "metadatas"), raw as Chroma returns them.
    zanth_tessel::Value get_where(const Filter& filters, const zanth_tessel::Value& include);
    // The stored records among `ids`, likewise.
    zanth_tessel::Value get_ids(const std::vector<std::string>& ids, const zanth_tessel::Value& include);

    // Reads waiting for a request to carry them.
    std::size_t waiting() const;

    // Reads a joined get carries at most.
    static constexpr std::size_t kReadLimit = 1024;

private:
    struct Read {
        std::string kind;  // "where", "where texts" or "ids"
        const Filter* filters = nullptr;
        std::vector<std::string> ids;
        bool documents = false;
        bool metadatas = false;
        zanth_tessel::Value reply;
        bool done = false;
        bool alone = false;  // to be sent again on its own
        std::exception_ptr error;
    };
    zanth_tessel::Value submit(Read& read);
    static std::vector<Read*> take_group(std::deque<Read*>& waiting, const std::string& kind);
    // What `read` asks Chroma for in a joined get.
    static Filter joined_clause(const Read& read);
    // Whether `read` alone asks Chroma for less than its filter (its equalities), the rest checked here.
    static bool narrowed(const Read& read);
    // The get of `group`; `narrow` false asks for each filter whole.
    static std::string body_of(const std::vector<Read*>& group, bool narrow = true);
    void send_group(const std::vector<Read*>& group);
    // The indexes of a joined reply's records by the text of one metadata key, so that each read
    // whose first condition names a text checks only the records that can hold it (a joined get
    // of many files' reads would otherwise match every read against every record).
    struct TextIndex {
        std::unordered_map<std::string, std::vector<std::size_t>> by_text;
        std::vector<std::size_t> others;  // records whose value is neither a text, a number nor a boolean
    };
    // The records of `reply` that `read` asks for; false when one leaves Chroma's answer in doubt.
    // `index`, when given, holds the reply's records by the field of the read's first condition.
    static bool share_of(Read& read, const zanth_tessel::Value& reply, const TextIndex* index = nullptr);
    // The text the first condition of `read` asks its field to equal; none when it asks otherwise.
    static const std::string* first_text(const Read& read);

    Send send_;
    RequestCombiner<Read> turns_;
};

}  // namespace zanth_datastore
