/*
 * Pins the text form of the microphone effects. One table fixes their order, raw values and
 * labels, and a second test checks that decoding takes the exact raw value and reports other input
 * as an error that starts with the context's path.
 */
#include "NorvKamera/microphone/MicrophoneEffect.h"

#include <gtest/gtest.h>

namespace tessora {
namespace {

TEST(MicrophoneEffectTest, CasesRawValuesAndLabelsInIndexOrder) {
    struct Row {
        MicrophoneEffect effect;
        const char* raw;
        const char* label;
    };
    const Row rows[] = {
        {MicrophoneEffect::original, "original", "Original"},
        {MicrophoneEffect::cyborg, "cyborg", "Cyborg"},
        {MicrophoneEffect::kobold, "kobold", "Kobold"},
        {MicrophoneEffect::funk, "funk", "Funkgerät"},
    };
    ASSERT_EQ(allMicrophoneEffects.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(allMicrophoneEffects[i], rows[i].effect);
        // The enumerator's number is its position in the list, so funk must be 3; reordering one
        // without the other fails here.
        EXPECT_EQ(static_cast<std::size_t>(rows[i].effect), i);
        EXPECT_EQ(rawValue(rows[i].effect), rows[i].raw);
        EXPECT_EQ(label(rows[i].effect), QString::fromUtf8(rows[i].label));
        EXPECT_EQ(encode(rows[i].effect), rows[i].raw);
        EXPECT_EQ(microphoneEffectFromText(rows[i].raw), rows[i].effect);
    }
}

TEST(MicrophoneEffectTest, DecodesOnlyTheRawValues) {
    base::DecodeContext context;
    auto scope = context.enter("voice");
    EXPECT_EQ(decodeMicrophoneEffect("funk", context).value(), MicrophoneEffect::funk);

    // Matching is case-sensitive: "Funk" differs from the accepted "funk" in its capital alone.
    const auto unknown = decodeMicrophoneEffect("Funk", context);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().text(), "voice: unbekannter Stimmeffekt");
    const auto number = decodeMicrophoneEffect(1, context);
    // A number gets its own error text, separate from that of an unknown word.
    ASSERT_FALSE(number);
    EXPECT_EQ(number.error().text(), "voice: Zahl statt Text");
    EXPECT_FALSE(microphoneEffectFromText(""));
}

}  // namespace
}  // namespace tessora
