#include "CharacterVoice/Noise.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tessora {
namespace {

TEST(NoiseTest, FollowsThePublishedXorshiftSequence) {
    // "Xorshift RNGs" (Marsaglia, 2003), shifts 13, 17, 5 from seed 2463534242
    Noise noise(2463534242u);
    const std::uint32_t expected[] = {723471715u, 2497366906u, 2064144800u};
    for (const std::uint32_t state : expected) {
        noise.next();
        EXPECT_EQ(noise.state, state);
    }
}

TEST(NoiseTest, ValuesAreTheStateAsASignedFraction) {
    Noise noise(2463534242u);
    EXPECT_EQ(noise.next(), static_cast<float>(723471715) * 0x1p-31f);
    // 2497366906 reads as a negative signed value
    EXPECT_EQ(noise.next(), static_cast<float>(static_cast<std::int32_t>(2497366906u)) * 0x1p-31f);
}

TEST(NoiseTest, SeedsBelowTwoStartFromOne) {
    for (const std::uint32_t seed : {0u, 1u}) {
        SCOPED_TRACE(seed);
        EXPECT_EQ(Noise(seed).state, 1u);
    }
    EXPECT_EQ(Noise().state, 0x12345678u);
    EXPECT_EQ(Noise(2u).state, 2u);
}

TEST(NoiseTest, DefaultSeedRepeatsItsSequenceWithinRange) {
    Noise first;
    Noise second(0x12345678u);
    for (int n = 0; n < 200000; ++n) {
        const float value = first.next();
        ASSERT_EQ(value, second.next()) << n;
        ASSERT_GE(value, -1.0f) << n;
        ASSERT_LT(value, 1.0f) << n;
    }
}

// States just below 2^31 round up to 2^31 as floats; they must still give less than 1.
TEST(NoiseTest, StatesNearTheTopStayBelowOne) {
    Noise noise;
    for (std::uint32_t state = 0x7FFFFFC0u; state <= 0x7FFFFFFFu; ++state) {
        const float value = static_cast<float>(static_cast<std::int32_t>(state)) * 0x1p-31f;
        EXPECT_EQ(value, 1.0f) << state;
    }
    // the state whose successor is 0x7FFFFFFF, by undoing the three steps
    std::uint32_t s = 0x7FFFFFFFu;
    // inverse of s ^= s << 5
    std::uint32_t t = s;
    for (int i = 0; i < 7; ++i) t = s ^ (t << 5);
    s = t;
    // inverse of s ^= s >> 17
    s = s ^ (s >> 17);
    // inverse of s ^= s << 13
    t = s;
    for (int i = 0; i < 3; ++i) t = s ^ (t << 13);
    noise.state = t;
    const float value = noise.next();
    ASSERT_EQ(noise.state, 0x7FFFFFFFu);
    EXPECT_LT(value, 1.0f);
    EXPECT_GT(value, 0.99999f);
}

}  // namespace
}  // namespace tessora
