#include "base/HandOff.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>

namespace tessora::base {
namespace {

TEST(HandOffTest, LatestValueWinsAndTakeEmpties) {
    HandOff<int> handOff;
    EXPECT_EQ(handOff.take(), std::nullopt);
    handOff.put(1);
    handOff.put(2);
    EXPECT_EQ(handOff.peek(), 2);
    EXPECT_EQ(handOff.peek(), 2) << "peek() leaves the value";
    EXPECT_EQ(handOff.take(), 2);
    EXPECT_EQ(handOff.take(), std::nullopt);
    EXPECT_EQ(handOff.peek(), std::nullopt);
}

TEST(HandOffTest, ExchangeGivesBackTheValueNobodyTook) {
    HandOff<int> handOff;
    EXPECT_EQ(handOff.exchange(1), std::nullopt);
    EXPECT_EQ(handOff.exchange(2), 1);
    EXPECT_EQ(handOff.take(), 2);
    EXPECT_EQ(handOff.exchange(3), std::nullopt) << "a taken value is not replaced";
}

TEST(HandOffTest, CarriesMoveOnlyValues) {
    HandOff<std::unique_ptr<int>> handOff;
    handOff.put(std::make_unique<int>(5));
    auto taken = handOff.take();
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(**taken, 5);
    EXPECT_EQ(handOff.take(), std::nullopt);
}

TEST(HandOffTest, ConsumerSeesRisingValuesAndEndsWithTheLast) {
    HandOff<int> handOff;
    constexpr int last = 20'000;
    std::thread producer([&] {
        for (int i = 1; i <= last; ++i) handOff.put(i);
    });
    int seen = 0;
    while (seen != last) {
        if (auto value = handOff.take()) {
            ASSERT_GT(*value, seen) << "an older value came after a newer one";
            seen = *value;
        }
    }
    producer.join();
    EXPECT_EQ(handOff.take(), std::nullopt);
}

}  // namespace
}  // namespace tessora::base
