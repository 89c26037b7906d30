/*
 * Holds the one explicit instantiation of the JSON class and its object container that the
 * header's extern template declarations promise; without it, code using them would fail to link.
 */
#include "support/value.hpp"

#include <type_traits>

template class nlohmann::basic_json<zanth_tessel::OrderedObject>;
template class zanth_tessel::OrderedObject<std::string, zanth_tessel::Value, std::less<void>,
                                           std::allocator<std::pair<const std::string, zanth_tessel::Value>>>;

// A growing object moves its entries: their moves must not throw.
static_assert(std::is_nothrow_move_constructible_v<zanth_tessel::Value::object_t::value_type>);
static_assert(std::is_nothrow_move_assignable_v<zanth_tessel::Value::object_t::value_type>);
// The instantiation above spells out the object type by hand; this stops the build if the JSON
// class chooses other template arguments.
static_assert(std::is_same_v<zanth_tessel::Value::object_t,
                             zanth_tessel::OrderedObject<std::string, zanth_tessel::Value, std::less<void>,
                                                         std::allocator<std::pair<const std::string, zanth_tessel::Value>>>>);
