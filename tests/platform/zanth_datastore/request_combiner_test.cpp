// The turn-taking of the Chroma combiners when the taking or the sending throws: the items
// taken fail with it and the next caller of the kind gets its turn.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/zanth_datastore/data_store/request_combiner.hpp"

namespace request_combiner_test {

struct Item {
    int value = 0;
    bool done = false;
    std::exception_ptr error;
};

TEST(RequestCombiner, AThrowFailsTheGroupAndPassesTheTurnOn) {
    zanth_datastore::RequestCombiner<Item> turns;
    auto take_all = [](std::deque<Item*>& waiting, const std::string&) {
        std::vector<Item*> group(waiting.begin(), waiting.end());
        waiting.clear();
        return group;
    };
    int sent = 0;
    auto send = [&](const std::vector<Item*>& group) {
        for (Item* item : group)
            if (item->value < 0) throw std::runtime_error("the request could not be made");
        sent += static_cast<int>(group.size());
    };
    for (bool in_take : {false, true}) {
        SCOPED_TRACE(in_take);
        Item bad;
        bad.value = -1;
        if (in_take) {
            turns.submit(bad, "delete", [](std::deque<Item*>&, const std::string&) -> std::vector<Item*> {
                throw std::runtime_error("the group could not be taken");
            }, send);
        } else {
            turns.submit(bad, "delete", take_all, send);
        }
        EXPECT_TRUE(bad.done);
        ASSERT_TRUE(bad.error);
        EXPECT_EQ(turns.waiting(), 0u);
        // The kind is free again: the next caller sends (this would wait for ever otherwise).
        Item good;
        good.value = 1;
        turns.submit(good, "delete", take_all, send);
        EXPECT_TRUE(good.done);
        EXPECT_FALSE(good.error);
    }
    EXPECT_EQ(sent, 2);
}

}  // namespace request_combiner_test
