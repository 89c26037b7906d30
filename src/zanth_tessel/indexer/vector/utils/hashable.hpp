#pragma once
// Hashable: the frozen form of an option value. A frozen mapping holds its (key, value) pairs
// in ascending key order, so mappings with equal entries freeze equal whatever order their keys
// were written in; a frozen sequence keeps its order; scalars stay themselves. Equal frozen
// values hash equal (1 and 1.0 included, as they compare equal).
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "support/value.hpp"

namespace zanth_tessel::indexer::vector::utils {

class Hashable {
public:
    enum class Kind { scalar, sequence, mapping };

    static Hashable scalar(Value value);
    static Hashable sequence(std::vector<Hashable> items);
    static Hashable mapping(std::vector<std::pair<std::string, Hashable>> pairs);

    Kind kind() const { return kind_; }
    const Value& value() const { return scalar_; }
    const std::vector<Hashable>& items() const { return items_; }
    const std::vector<std::pair<std::string, Hashable>>& pairs() const { return pairs_; }

    std::size_t hash() const { return hash_; }
    bool operator==(const Hashable& other) const;

private:
    Hashable() = default;
    Kind kind_ = Kind::scalar;
    Value scalar_;
    std::vector<Hashable> items_;
    std::vector<std::pair<std::string, Hashable>> pairs_;
    std::size_t hash_ = 0;
};

struct HashableHash {
    std::size_t operator()(const Hashable& h) const { return h.hash(); }
};

}  // namespace zanth_tessel::indexer::vector::utils
