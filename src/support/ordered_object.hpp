#pragma once
// The object type of Value: entries kept in insertion order, as Python dicts keep them.
//
// The entries are a vector of (key, value) pairs whose key is not const, so a growing vector
// moves its entries instead of copying every value deeply. Small objects are searched linearly;
// from kIndexFrom entries on, a hash table of positions (open addressing, at most half full)
// keeps lookups constant-time however many keys there are.
//
// The interface is what nlohmann::basic_json asks of its object type, plus the vector operations
// callers use to build an object whose keys they know to be distinct (reserve, emplace_back).
// Rules for callers:
// - A key is never changed in place through an iterator: the table would no longer find it.
// - emplace_back appends without looking the key up. A repeated key stays behind the first one
//   (lookups find the first), as an appended duplicate always did.
// - Erasing is linear in the size of the object (the entries after it move up, the table is
//   rebuilt).
#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace zanth_tessel {

// A key type the object can be searched with: anything a string view is made from, apart from
// the key type itself (its own overloads take it).
template <class K, class Key>
concept ObjectKeyLike = std::is_convertible_v<const K&, std::string_view> && !std::is_same_v<std::remove_cvref_t<K>, Key>;

// Template parameters as nlohmann::basic_json passes them; the comparator and the allocator are
// not used (keys are compared for equality and hashed, entries use the standard allocator).
template <class Key, class T, class IgnoredLess = std::less<Key>, class IgnoredAllocator = std::allocator<std::pair<const Key, T>>>
class OrderedObject {
    static_assert(std::is_same_v<Key, std::string>, "OrderedObject is keyed by std::string");

public:
    using key_type = Key;
    using mapped_type = T;
    using value_type = std::pair<Key, T>;
    using Entries = std::vector<value_type>;
    using iterator = typename Entries::iterator;
    using const_iterator = typename Entries::const_iterator;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    // Keys are compared for equality (basic_json reads this to choose its key overloads).
    using key_compare = std::equal_to<>;

    // The size from which lookups go through the hash table.
    static constexpr size_type kIndexFrom = 16;

    OrderedObject() noexcept = default;
    OrderedObject(const OrderedObject& other) : entries_(other.entries_), slots_(copy_slots(other)) {}
    OrderedObject(OrderedObject&&) noexcept = default;
    OrderedObject& operator=(const OrderedObject& other) {
        if (this != &other) {
            OrderedObject copy(other);
            swap(copy);
        }
        return *this;
    }
    OrderedObject& operator=(OrderedObject&&) noexcept = default;
    ~OrderedObject() = default;

    // Every entry in order, repeated keys included.
    template <class It>
    OrderedObject(It first, It last) {
        for (; first != last; ++first) emplace_back(first->first, first->second);
    }
    OrderedObject(std::initializer_list<value_type> entries) : OrderedObject(entries.begin(), entries.end()) {}

    iterator begin() noexcept { return entries_.begin(); }
    iterator end() noexcept { return entries_.end(); }
    const_iterator begin() const noexcept { return entries_.begin(); }
    const_iterator end() const noexcept { return entries_.end(); }
    const_iterator cbegin() const noexcept { return entries_.cbegin(); }
    const_iterator cend() const noexcept { return entries_.cend(); }
    value_type& front() { return entries_.front(); }
    const value_type& front() const { return entries_.front(); }
    value_type& back() { return entries_.back(); }
    const value_type& back() const { return entries_.back(); }

    bool empty() const noexcept { return entries_.empty(); }
    size_type size() const noexcept { return entries_.size(); }
    // Positions are held in 32 bits.
    size_type max_size() const noexcept { return std::min<size_type>(entries_.max_size(), kNoPosition - 1); }
    size_type capacity() const noexcept { return entries_.capacity(); }
    void reserve(size_type count) { entries_.reserve(count); }

    void clear() noexcept {
        entries_.clear();
        slots_.reset();
    }
    void swap(OrderedObject& other) noexcept {
        entries_.swap(other.entries_);
        slots_.swap(other.slots_);
    }

    // Appends without looking the key up: for keys known to be new.
    template <class K, class... Args>
    value_type& emplace_back(K&& key, Args&&... args) {
        check_room();
        value_type& added = entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                                                  std::forward_as_tuple(std::forward<Args>(args)...));
        if (slots_ || entries_.size() >= kIndexFrom) index_last();
        return added;
    }

    // Adds the entry unless the key is there already (then nothing is changed).
    template <class K, class V>
    std::pair<iterator, bool> emplace(K&& key, V&& value) {
        const std::string_view name(key);
        const Probe probe = probe_for(name);
        if (probe.position != kNoPosition) return {begin() + static_cast<difference_type>(probe.position), false};
        check_room();
        entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                              std::forward_as_tuple(std::forward<V>(value)));
        if (slots_) claim(probe.slot, entries_.size() - 1);
        else if (entries_.size() >= kIndexFrom) rebuild_index();
        return {std::prev(end()), true};
    }

    std::pair<iterator, bool> insert(const value_type& entry) { return emplace(entry.first, entry.second); }
    std::pair<iterator, bool> insert(value_type&& entry) { return emplace(std::move(entry.first), std::move(entry.second)); }
    template <class It>
    void insert(It first, It last) {
        for (; first != last; ++first) insert(*first);
    }

    T& operator[](const Key& key) { return emplace(key, T{}).first->second; }
    template <ObjectKeyLike<Key> K>
    T& operator[](K&& key) {
        return emplace(std::forward<K>(key), T{}).first->second;
    }
    const T& operator[](const Key& key) const { return at(key); }
    template <ObjectKeyLike<Key> K>
    const T& operator[](K&& key) const {
        return at(key);
    }

    T& at(const Key& key) { return checked(find(key))->second; }
    const T& at(const Key& key) const { return checked(find(key))->second; }
    template <ObjectKeyLike<Key> K>
    T& at(K&& key) {
        return checked(find(key))->second;
    }
    template <ObjectKeyLike<Key> K>
    const T& at(K&& key) const {
        return checked(find(key))->second;
    }

    iterator find(const Key& key) { return at_position(position_of(key)); }
    const_iterator find(const Key& key) const { return at_position(position_of(key)); }
    template <ObjectKeyLike<Key> K>
    iterator find(K&& key) {
        return at_position(position_of(key));
    }
    template <ObjectKeyLike<Key> K>
    const_iterator find(K&& key) const {
        return at_position(position_of(key));
    }

    size_type count(const Key& key) const { return position_of(key) == kNoPosition ? 0 : 1; }
    template <ObjectKeyLike<Key> K>
    size_type count(K&& key) const {
        return position_of(key) == kNoPosition ? 0 : 1;
    }

    size_type erase(const Key& key) { return erase_key(key); }
    template <ObjectKeyLike<Key> K>
    size_type erase(K&& key) {
        return erase_key(key);
    }
    iterator erase(const_iterator position) { return erase(position, std::next(position)); }
    iterator erase(const_iterator first, const_iterator last) {
        const auto offset = first - cbegin();
        if (first == last) return begin() + offset;
        entries_.erase(first, last);
        rebuild_index();
        return begin() + offset;
    }

    // In order, entry by entry, as the vector of entries compares.
    friend bool operator==(const OrderedObject& a, const OrderedObject& b) { return a.entries_ == b.entries_; }
    friend auto operator<=>(const OrderedObject& a, const OrderedObject& b) { return a.entries_ <=> b.entries_; }

private:
    using Slot = std::uint32_t;  // a position + 1; 0 marks a free slot
    static constexpr size_type kNoPosition = std::numeric_limits<Slot>::max();

    struct Probe {
        size_type position;  // of the key, or kNoPosition
        size_type slot;      // holding it, or the free slot it would take (with a table)
    };

    struct Slots {
        std::vector<Slot> table;  // a power of two in size
        size_type mask() const { return table.size() - 1; }
    };

    static std::unique_ptr<Slots> copy_slots(const OrderedObject& other) {
        return other.slots_ ? std::make_unique<Slots>(*other.slots_) : nullptr;
    }

    static size_type hash(std::string_view key) noexcept { return std::hash<std::string_view>{}(key); }

    Probe probe_for(std::string_view key) const {
        if (!slots_) {
            for (size_type i = 0; i < entries_.size(); ++i)
                if (entries_[i].first == key) return {i, 0};
            return {kNoPosition, 0};
        }
        const auto& table = slots_->table;
        for (size_type slot = hash(key) & slots_->mask();; slot = (slot + 1) & slots_->mask()) {
            if (table[slot] == 0) return {kNoPosition, slot};
            const size_type position = table[slot] - 1;
            if (entries_[position].first == key) return {position, slot};
        }
    }

    size_type position_of(std::string_view key) const { return probe_for(key).position; }

    iterator at_position(size_type position) {
        return position == kNoPosition ? end() : begin() + static_cast<difference_type>(position);
    }
    const_iterator at_position(size_type position) const {
        return position == kNoPosition ? end() : begin() + static_cast<difference_type>(position);
    }

    template <class It>
    It checked(It it) const {
        if (it == entries_.end()) throw std::out_of_range("key not found");
        return it;
    }

    void check_room() const {
        if (entries_.size() >= max_size()) throw std::length_error("object has too many entries");
    }

    // Records the entry at `position` in the free slot `slot`, growing the table to stay at most
    // half full.
    void claim(size_type slot, size_type position) {
        slots_->table[slot] = static_cast<Slot>(position + 1);
        if (2 * entries_.size() > slots_->table.size()) rebuild_index();
    }

    // After emplace_back: the new last entry joins the table, unless its key is there already.
    void index_last() {
        if (!slots_) {
            rebuild_index();
            return;
        }
        const size_type position = entries_.size() - 1;
        const Probe probe = probe_for(entries_[position].first);
        if (probe.position == position || probe.position == kNoPosition) claim(probe.slot, position);
    }

    // A table sized for the entries, each key at the place of its first entry; none below
    // kIndexFrom entries. The old table goes first: should making the new one fail (memory),
    // the object is left searched linearly, never with a table that misses entries.
    void rebuild_index() {
        slots_.reset();
        if (entries_.size() < kIndexFrom) return;
        size_type size = 2 * kIndexFrom;
        while (size < 2 * entries_.size() + 1) size *= 2;
        auto built = std::make_unique<Slots>();
        built->table.assign(size, 0);
        const size_type mask = built->mask();
        for (size_type position = 0; position < entries_.size(); ++position) {
            const std::string_view key = entries_[position].first;
            for (size_type slot = hash(key) & mask;; slot = (slot + 1) & mask) {
                Slot& held = built->table[slot];
                if (held == 0) {
                    held = static_cast<Slot>(position + 1);
                    break;
                }
                if (entries_[held - 1].first == key) break;
            }
        }
        slots_ = std::move(built);
    }

    size_type erase_key(std::string_view key) {
        const size_type position = position_of(key);
        if (position == kNoPosition) return 0;
        erase(cbegin() + static_cast<difference_type>(position));
        return 1;
    }

    Entries entries_;
    std::unique_ptr<Slots> slots_;  // with kIndexFrom entries or more
};

}  // namespace zanth_tessel
