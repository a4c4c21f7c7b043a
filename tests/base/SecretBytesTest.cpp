/*
 * Checks how SecretBytes behaves as a value: a copy compares equal, while moving from an object or
 * wiping it leaves it empty.
 */
#include "base/SecretBytes.h"

#include <gtest/gtest.h>

namespace tessora::base {
namespace {

TEST(SecretBytesTest, MovingEmptiesTheSourceAndCopiesCompareEqual) {
    SecretBytes a(Bytes{1, 2, 3});
    SecretBytes kopie = a;
    EXPECT_EQ(kopie, a);
    SecretBytes b(std::move(a));
    EXPECT_TRUE(a.empty());  // NOLINT: moved-from is wiped by contract
    EXPECT_EQ(b.size(), 3u);
    SecretBytes c;
    c = std::move(b);
    EXPECT_TRUE(b.empty());  // NOLINT
    EXPECT_EQ(Bytes(c.view().begin(), c.view().end()), (Bytes{1, 2, 3}));
    // A shorter value is unequal even when its bytes match the start.
    EXPECT_FALSE(c == SecretBytes(Bytes{1, 2}));
    c.wipe();
    EXPECT_TRUE(c.empty());
}

}  // namespace
}  // namespace tessora::base
