#include "support/object_entries.hpp"

#include <gtest/gtest.h>

using namespace zanth_tessel;

// Keys keep the order they were first set in while the entries grow, and every value survives
// the moves whole.
TEST(ObjectEntries, SetKeepsOrderAndValuesWhileGrowing) {
    Value object = Value::object();
    for (int i = 0; i < 40; ++i) object_entries::set(object, "k" + std::to_string(i), Value::array({i, "cell"}));
    object_entries::set(object, "k3", "again");
    ASSERT_EQ(object.size(), 40u);
    int i = 0;
    for (auto it = object.begin(); it != object.end(); ++it, ++i) {
        EXPECT_EQ(it.key(), "k" + std::to_string(i));
        if (i == 3) EXPECT_EQ(it.value(), "again");
        else EXPECT_EQ(it.value(), Value::array({i, "cell"}));
    }
    Value::object_t& entries = object.get_ref<Value::object_t&>();
    object_entries::reserve(entries, 100);
    EXPECT_GE(entries.capacity(), 100u);
    EXPECT_EQ(object["k39"], Value::array({39, "cell"}));
}
