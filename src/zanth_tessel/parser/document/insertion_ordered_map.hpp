#pragma once
// A hash map that iterates in order of first insertion, as the PDF parser's statistics need
// (their order decides ties).
#include <cstddef>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zanth_tessel::parser {

template <class Key, class Mapped, class Hash>
class InsertionOrderedMap {
public:
    using Entry = std::pair<Key, Mapped>;

    // The value stored for `key`, or nullptr.
    const Mapped* find(const Key& key) const {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &entries_[it->second].second;
    }
    Mapped* find(const Key& key) {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &entries_[it->second].second;
    }
    bool contains(const Key& key) const { return index_.count(key) != 0; }

    // The value for `key`; a new key is added last with a value-initialised value.
    Mapped& operator[](const Key& key) {
        auto [it, inserted] = index_.try_emplace(key, entries_.size());
        if (inserted) entries_.emplace_back(key, Mapped{});
        return entries_[it->second].second;
    }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    const std::vector<Entry>& entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
    std::unordered_map<Key, std::size_t, Hash> index_;
};

}  // namespace zanth_tessel::parser
