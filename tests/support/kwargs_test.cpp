/*
 * Checks Kwargs, a set of named arguments holding either JSON values or C++ objects of any type
 * under one shared order of names. The tests keep apart three states that are easily confused: a
 * name that is absent, one present with null, and one holding an object.
 */
#include "support/kwargs.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "support/errors.hpp"

namespace zanth_tessel {
namespace {

TEST(Kwargs, AbsentIsNotPresentNull) {
    Kwargs kwargs{{"none", nullptr}, {"n", 3}};
    EXPECT_TRUE(kwargs.contains("none"));
    EXPECT_TRUE(kwargs.has_value("none"));
    // A null pointer means absent; a present null gives a real pointer to a null value.
    ASSERT_NE(kwargs.find("none"), nullptr);
    EXPECT_TRUE(kwargs.find("none")->is_null());
    EXPECT_EQ(kwargs.find("missing"), nullptr);
    EXPECT_FALSE(kwargs.contains("missing"));
    EXPECT_EQ(kwargs.get("none", 7), nullptr);  // a present null is returned, not the fallback
    EXPECT_EQ(kwargs.get("missing", 7), 7);
    // Without a fallback, absent also reads as null, so only contains() or find() can tell the two
    // apart.
    EXPECT_TRUE(kwargs.get("missing").is_null());
    EXPECT_EQ(kwargs.at("n"), 3);
    EXPECT_THROW(kwargs.at("missing"), KeyError);
}

TEST(Kwargs, ValuesAndObjectsKeepSettingOrder) {
    Kwargs kwargs;
    EXPECT_TRUE(kwargs.empty());
    kwargs.set("b", 1).set("a", "x");
    kwargs.set_object("callback", std::function<int(int)>([](int x) { return x * 2; }));
    kwargs.set("b", 2);  // replacing keeps the first place
    EXPECT_EQ(kwargs.names(), (std::vector<std::string>{"b", "a", "callback"}));
    // Objects appear in names() but not in values().
    EXPECT_EQ(kwargs.values().dump(), R"({"b":2,"a":"x"})");
    EXPECT_FALSE(kwargs.empty());

    const auto* callback = kwargs.object<std::function<int(int)>>("callback");
    ASSERT_NE(callback, nullptr);
    EXPECT_EQ((*callback)(21), 42);
    EXPECT_EQ(kwargs.object<int>("callback"), nullptr);  // wrong type
    EXPECT_EQ(kwargs.object<int>("missing"), nullptr);
    EXPECT_TRUE(kwargs.has_object("callback"));
    EXPECT_FALSE(kwargs.has_value("callback"));
    EXPECT_TRUE(kwargs.contains("callback"));

    // The type may change with the object; the name is not added again, so the count stays 3.
    kwargs.set_object("callback", 5);  // a new object replaces the old one
    ASSERT_NE(kwargs.object<int>("callback"), nullptr);
    EXPECT_EQ(*kwargs.object<int>("callback"), 5);
    EXPECT_EQ(kwargs.names().size(), 3u);

    EXPECT_TRUE(kwargs.erase("callback"));
    EXPECT_TRUE(kwargs.erase("a"));
    EXPECT_FALSE(kwargs.erase("a"));
    EXPECT_EQ(kwargs.names(), std::vector<std::string>{"b"});
}

TEST(Kwargs, CopiesAreIndependent) {
    Kwargs original{{"k", 1}};
    Kwargs copy = original;
    copy.set("k", 2);
    EXPECT_EQ(original.at("k"), 1);
    EXPECT_EQ(copy.at("k"), 2);
}

}  // namespace
}  // namespace zanth_tessel
