/*
 * Sorts chunk records by a metadata field and cuts out the requested page. apply_query_options()
 * orders first and pages second, so offset and limit count positions in the sorted list. Sorting
 * works on small keys that point into the record vector, and the records themselves are moved only
 * once the order is known.
 */
#include "platform/zanth_datastore/core/record_order.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "support/errors.hpp"

namespace zanth_datastore {

using zanth_core::Chunk;
using zanth_tessel::Value;

// Reads the digits after the last dash, or the whole id if it has none: "file-12" and "12" both
// give 12, "file-1a" and "file-" give nothing. Up to 18 digits fit a long long, so longer runs are
// refused before parsing.
std::optional<long long> chunk_position(const std::string& id) {
    auto dash = id.rfind('-');
    std::string_view digits = std::string_view(id).substr(dash == std::string::npos ? 0 : dash + 1);
    if (digits.empty() || digits.size() > 18) return std::nullopt;
    long long n = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return n;
}

namespace {

struct SortKey {
    int rank;  // 0: number, 1: text, 2: field absent (or another kind)
    double number = 0;
    std::string text;
    long long position;
    const Chunk* record;
};

SortKey key_of(const Chunk& record, const std::string& key) {
    // An id without a position gets the largest value and so sorts behind numbered ones that tie
    // on the field.
    SortKey k{2, 0, "", chunk_position(record.id).value_or(std::numeric_limits<long long>::max()), &record};
    if (record.metadata.is_object()) {
        auto it = record.metadata.find(key);
        if (it != record.metadata.end()) {
            if (it->is_number() && !it->is_boolean()) {
                k.rank = 0;
                k.number = it->get<double>();
            } else if (it->is_string()) {
                k.rank = 1;
                k.text = it->get<std::string>();
            }
        }
    }
    return k;
}

// Positions compare as numbers, so "a-2" comes before "a-10" when the field ties. The id decides
// last, because std::sort does not keep the input order of equal keys.
bool before(const SortKey& a, const SortKey& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.rank == 0 && a.number != b.number) return a.number < b.number;
    if (a.rank == 1 && a.text != b.text) return a.text < b.text;
    if (a.position != b.position) return a.position < b.position;
    return a.record->id < b.record->id;
}

}  // namespace

void order_records(std::vector<Chunk>& records, const std::string& order_by) {
    std::string key = metadata_key(order_by);
    std::vector<SortKey> keys;
    keys.reserve(records.size());
    for (const auto& r : records) keys.push_back(key_of(r, key));
    std::sort(keys.begin(), keys.end(), before);
    std::vector<Chunk> sorted;
    sorted.reserve(records.size());
    // The keys point into `records`, which must not be resized before this loop. The cast is
    // allowed because the vector itself is not const.
    for (const auto& k : keys) sorted.push_back(std::move(*const_cast<Chunk*>(k.record)));
    records = std::move(sorted);
}

void apply_query_options(std::vector<Chunk>& records, const std::optional<QueryOptions>& options) {
    if (!options) return;
    if (options->offset < 0) throw zanth_tessel::ValueError("offset must not be negative");
    if (options->order_by) order_records(records, *options->order_by);
    // An offset past the end gives an empty page. With 10 records, offset 8 and limit 5, begin is
    // 8 and end is min(10, 13) = 10, so two records remain. Negative values are refused before the
    // casts, which would turn them into huge unsigned numbers.
    std::size_t begin = std::min(records.size(), static_cast<std::size_t>(options->offset));
    std::size_t end = records.size();
    if (options->limit) {
        if (*options->limit < 0) throw zanth_tessel::ValueError("limit must not be negative");
        end = std::min(end, begin + static_cast<std::size_t>(*options->limit));
    }
    records = std::vector<Chunk>(std::make_move_iterator(records.begin() + begin),
                                 std::make_move_iterator(records.begin() + end));
}

}  // namespace zanth_datastore
