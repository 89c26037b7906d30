#include "support/ordered_object.hpp"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "support/value.hpp"

namespace zanth_tessel::ordered_object_test {
namespace {

using Object = Value::object_t;

static_assert(std::is_nothrow_move_constructible_v<Object>);
static_assert(std::is_nothrow_move_assignable_v<Object>);
static_assert(std::is_nothrow_move_constructible_v<Object::value_type>);

std::string key(int i) { return "key" + std::to_string(i); }

// Sizes on both sides of the point where lookups start going through the table, and far past it.
const std::vector<int> kSizes = {0, 1, 15, 16, 17, 40, 5000};

std::vector<std::string> keys_of(const Value& object) {
    std::vector<std::string> out;
    for (const auto& [name, value] : object.get_ref<const Object&>()) out.push_back(name);
    return out;
}

TEST(OrderedObject, KeepsOrderAndFindsEveryKeyAtEverySize) {
    for (int size : kSizes) {
        SCOPED_TRACE(size);
        Value object = Value::object();
        // Keys set in an order unrelated to their text, each set twice: the first place holds.
        for (int i = 0; i < size; ++i) object[key((i * 7919) % size)] = i;
        for (int i = 0; i < size; ++i) object[key((i * 7919) % size)] = -i;
        ASSERT_EQ(object.size(), static_cast<std::size_t>(size));
        int i = 0;
        for (auto it = object.begin(); it != object.end(); ++it, ++i) {
            EXPECT_EQ(it.key(), key((i * 7919) % size));
            EXPECT_EQ(it.value(), -i);
        }
        const Object& entries = object.get_ref<const Object&>();
        for (int j = 0; j < size; ++j) {
            const std::string name = key((j * 7919) % size);
            ASSERT_NE(entries.find(name), entries.end()) << name;
            EXPECT_EQ(entries.find(name) - entries.begin(), j);
            EXPECT_EQ(entries.count(std::string_view(name)), 1u);
            EXPECT_EQ(object.at(name), -j);
            EXPECT_TRUE(object.contains(name.c_str()));
        }
        EXPECT_EQ(entries.find("missing"), entries.end());
        EXPECT_EQ(entries.count("missing"), 0u);
        EXPECT_FALSE(object.contains("missing"));
        EXPECT_THROW(entries.at("missing"), std::out_of_range);
    }
}

// An appended repeat of a key stays behind the first entry, as it always did: lookups find the
// first, and erasing that one brings the repeat forward.
TEST(OrderedObject, AppendedRepeatsStayBehindTheFirstEntry) {
    for (int size : {3, 40}) {
        SCOPED_TRACE(size);
        Value object = Value::object();
        Object& entries = object.get_ref<Object&>();
        for (int i = 0; i < size; ++i) entries.emplace_back(key(i), i);
        entries.emplace_back(key(1), "repeat");
        EXPECT_EQ(object.size(), static_cast<std::size_t>(size + 1));
        EXPECT_EQ(object.at(key(1)), 1);
        EXPECT_FALSE(object.emplace(key(1), "ignored").second);
        EXPECT_EQ(object.erase(key(1)), 1u);
        EXPECT_EQ(object.at(key(1)), "repeat");
        EXPECT_EQ(object.size(), static_cast<std::size_t>(size));
        EXPECT_EQ(keys_of(object).back(), key(1));
    }
    // Text read with a repeated key: one entry, at the first place, with the last value.
    Value parsed = Value::parse(R"({"a": 1, "b": 2, "a": 3})");
    EXPECT_EQ(keys_of(parsed), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(parsed["a"], 3);
}

// Growing the entries moves the values: a long text keeps its buffer.
TEST(OrderedObject, GrowingMovesEntriesWithoutCopying) {
    Value object = Value::object();
    object["first"] = std::string(1000, 'x');
    const char* buffer = object["first"].get_ref<const std::string&>().data();
    for (int i = 0; i < 5000; ++i) object[key(i)] = Value::array({i});
    EXPECT_EQ(object["first"].get_ref<const std::string&>().data(), buffer);
    Value moved = std::move(object);
    EXPECT_EQ(moved["first"].get_ref<const std::string&>().data(), buffer);
    EXPECT_EQ(moved.at(key(4999)), Value::array({4999}));
}

TEST(OrderedObject, ErasingKeepsOrderAndLookups) {
    for (int size : {2, 15, 16, 17, 18, 40, 300}) {
        SCOPED_TRACE(size);
        Value object = Value::object();
        for (int i = 0; i < size; ++i) object[key(i)] = i;
        std::vector<std::string> expected = keys_of(object);
        // Every third key by name, then the first entry by iterator, then a range from the end.
        for (int i = 0; i < size; i += 3) EXPECT_EQ(object.erase(key(i)), 1u);
        std::erase_if(expected, [](const std::string& k) { return std::stoi(k.substr(3)) % 3 == 0; });
        EXPECT_EQ(object.erase(key(0)), 0u);
        if (!object.empty()) {
            object.erase(object.begin());
            expected.erase(expected.begin());
        }
        Object& entries = object.get_ref<Object&>();
        const std::size_t tail = std::min<std::size_t>(entries.size(), 5);
        entries.erase(entries.end() - static_cast<std::ptrdiff_t>(tail), entries.end());
        expected.resize(expected.size() - tail);
        ASSERT_EQ(keys_of(object), expected);
        for (std::size_t j = 0; j < expected.size(); ++j)
            EXPECT_EQ(entries.find(expected[j]) - entries.begin(), static_cast<std::ptrdiff_t>(j)) << expected[j];
        for (int i = 0; i < size; i += 3) EXPECT_FALSE(object.contains(key(i)));
        // Keys added after the erasures are found too.
        object["again"] = 1;
        EXPECT_EQ(entries.find("again") - entries.begin(), static_cast<std::ptrdiff_t>(expected.size()));
    }
}

// A copy has lookups of its own: changing it leaves the original as it was.
TEST(OrderedObject, CopiesAreIndependent) {
    Value original = Value::object();
    for (int i = 0; i < 40; ++i) original[key(i)] = i;
    Value copy = original;
    copy.erase(key(0));
    copy["new"] = true;
    EXPECT_EQ(original.size(), 40u);
    EXPECT_EQ(original.at(key(0)), 0);
    EXPECT_FALSE(original.contains("new"));
    EXPECT_EQ(copy.at(key(39)), 39);
    original = copy;
    EXPECT_EQ(original.at("new"), true);
    EXPECT_FALSE(original.contains(key(0)));
}

// Objects compare entry by entry, in order, as they always did: the same entries in another
// order are another value (py::equal is the comparison that ignores order).
TEST(OrderedObject, ComparesInOrder) {
    struct Case {
        const char* left;
        const char* right;
        bool equal;
        bool less;
    };
    const Case cases[] = {
        {R"({"a": 1, "b": 2})", R"({"a": 1, "b": 2})", true, false},
        {R"({"a": 1, "b": 2})", R"({"b": 2, "a": 1})", false, true},
        {R"({"a": 1})", R"({"a": 1, "b": 2})", false, true},
        {R"({"a": 2})", R"({"a": 1, "b": 2})", false, false},
        {R"({"a": 1.0})", R"({"a": 1})", true, false},
        {R"({})", R"({})", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.left) + " vs " + c.right);
        const Value left = Value::parse(c.left), right = Value::parse(c.right);
        EXPECT_EQ(left == right, c.equal);
        EXPECT_EQ(left != right, !c.equal);
        EXPECT_EQ(left < right, c.less);
    }
}

// The operations basic_json offers, in a long random sequence, against a plain list of entries
// searched one by one: the same entries in the same order after every step.
TEST(OrderedObject, MatchesAListOfEntriesUnderRandomEdits) {
    std::mt19937 random(85);
    Value object = Value::object();
    std::vector<std::pair<std::string, int>> model;
    auto model_find = [&](const std::string& name) {
        return std::find_if(model.begin(), model.end(), [&](const auto& entry) { return entry.first == name; });
    };
    for (int step = 0; step < 4000; ++step) {
        const std::string name = key(static_cast<int>(random() % 60));
        const int value = step;
        switch (random() % 5) {
        case 0:
        case 1:  // set in place or add at the end
            object[name] = value;
            if (auto it = model_find(name); it != model.end()) it->second = value;
            else model.emplace_back(name, value);
            break;
        case 2:  // add unless present
            object.emplace(name, value);
            if (model_find(name) == model.end()) model.emplace_back(name, value);
            break;
        case 3:
            object.erase(name);
            if (auto it = model_find(name); it != model.end()) model.erase(it);
            break;
        default:
            if (auto it = model_find(name); it != model.end()) ASSERT_EQ(object.at(name), it->second) << step;
            else ASSERT_FALSE(object.contains(name)) << step;
        }
        ASSERT_EQ(object.size(), model.size()) << step;
    }
    std::size_t i = 0;
    for (const auto& [name, value] : object.get_ref<const Object&>()) {
        EXPECT_EQ(name, model[i].first);
        EXPECT_EQ(value, model[i].second);
        ++i;
    }
}

}  // namespace
}  // namespace zanth_tessel::ordered_object_test
