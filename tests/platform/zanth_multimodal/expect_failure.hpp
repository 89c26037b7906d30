#pragma once
// A check shared by the converter tests.
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

namespace zt_test {

// Runs `f`, which must fail with an error of exactly kind `E` (not a kind derived from it) whose
// text begins with `text`: the kind alone would let another failure path pass for this one.
template <class E, class F>
void expect_failure(F&& f, const std::string& text) {
    try {
        f();
        ADD_FAILURE() << "no error; expected: " << text;
    } catch (const E& e) {
        EXPECT_TRUE(typeid(e) == typeid(E)) << typeid(e).name() << ": " << e.what();
        EXPECT_EQ(std::string(e.what()).substr(0, text.size()), text);
    }
}

}  // namespace zt_test
