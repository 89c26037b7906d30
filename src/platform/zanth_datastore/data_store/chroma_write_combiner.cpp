#include "platform/zanth_datastore/data_store/chroma_write_combiner.hpp"

#include "platform/zanth_datastore/data_store/request_combiner.hpp"

namespace zanth_datastore {

void ChromaWriteCombiner::write_records(const std::string& operation, Records records) {
    Write write;
    write.operation = operation;
    write.records = std::move(records);
    submit(write);
}

std::size_t ChromaWriteCombiner::waiting() const { return turns_.waiting(); }

void ChromaWriteCombiner::submit(Write& write) {
    // Whoever finds no write in flight sends the next one, of the operation waiting longest, which
    // may carry others' writes only.
    turns_.submit(
        write, "write",
        [](std::deque<Write*>& waiting, const std::string&) { return take_group(waiting, waiting.front()->operation); },
        [this](const std::vector<Write*>& group) { send_group(group); });
    if (write.error) std::rethrow_exception(write.error);
}

std::vector<ChromaWriteCombiner::Write*> ChromaWriteCombiner::take_group(std::deque<Write*>& waiting,
                                                                   const std::string& operation) {
    std::vector<Write*> group;
    const std::size_t limit = operation == "delete" ? kDeleteLimit : kRecordLimit;
    std::set<std::string> ids;
    std::size_t records = 0, bytes = 0;
    for (auto it = waiting.begin(); it != waiting.end();) {
        Write* next = *it;
        // Each thread waits for its own write: writes of other threads may be taken in any order.
        bool fits = next->operation == operation;
        std::size_t more = next->records.ids.size();
        std::size_t more_bytes = 0;
        for (const auto& [field, array] : next->records.arrays) more_bytes += array.size();
        if (fits && !group.empty()) {
            fits = records + more <= limit && bytes + more_bytes <= kByteLimit;
            // One id twice in one request is refused: a later request takes it.
            for (const auto& id : next->records.ids) fits = fits && ids.count(id) == 0;
        }
        if (!fits) {
            ++it;
            continue;
        }
        for (const auto& id : next->records.ids) ids.insert(id);
        records += more;
        bytes += more_bytes;
        group.push_back(next);
        it = waiting.erase(it);
    }
    return group;
}

std::string ChromaWriteCombiner::body_of(const std::vector<Write*>& group) {
    std::string body = "{";
    for (const auto& [field, first] : group.front()->records.arrays) {
        if (body.size() > 1) body += ',';
        body += "\"" + field + "\":[";
        bool any = false;
        for (const Write* w : group) {
            auto it = w->records.arrays.find(field);
            if (it == w->records.arrays.end() || it->second.size() <= 2) continue;  // "[]"
            if (any) body += ',';
            body.append(it->second, 1, it->second.size() - 2);  // the array without its brackets
            any = true;
        }
        body += ']';
    }
    return body + "}";
}

void ChromaWriteCombiner::send_group(const std::vector<Write*>& group) {
    const std::string& operation = group.front()->operation;
    try {
        send_(operation, body_of(group));
        return;
    } catch (...) {
        std::exception_ptr failure = std::current_exception();
        if (group.size() == 1 || got_no_answer(failure)) {
            for (Write* w : group) w->error = failure;
            return;
        }
    }
    // One write may have spoiled the joined request: each is sent alone for its own answer.
    for (Write* w : group) {
        try {
            send_(operation, body_of({w}));
        } catch (...) {
            w->error = std::current_exception();
        }
    }
}

}  // namespace zanth_datastore
