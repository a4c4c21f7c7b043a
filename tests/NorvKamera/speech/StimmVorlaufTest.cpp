#include "NorvKamera/speech/StimmVorlauf.h"

#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace tessora {
namespace {

TEST(StimmVorlaufTest, OnlyTheFirstPieceOfEachSentenceGetsTheMissingSilence) {
    struct Schritt {
        std::int64_t satz;
        std::int64_t schon;
        std::optional<std::int64_t> erwartet;
    };
    StimmVorlauf vorlauf(2.0, 48000);
    const std::vector<Schritt> schritte{
        {7, 30000, 66000},
        {7, 0, std::nullopt},  // the same sentence again
        {8, 100000, 0},        // enough already queued
        {9, -5, 96000},        // a negative count counts as 0
        {7, 0, 96000},         // only the last sentence is remembered
    };
    for (const Schritt& schritt : schritte) {
        EXPECT_EQ(vorlauf.vorlauf(schritt.satz, schritt.schon), schritt.erwartet)
            << "Satz " << schritt.satz << ", " << schritt.schon << " wartend";
    }
}

TEST(StimmVorlaufTest, NegativeSecondsCountAsNoLeadIn) {
    StimmVorlauf vorlauf(-1.0, 48000);
    EXPECT_EQ(vorlauf.sekunden(), 0.0);
    EXPECT_EQ(vorlauf.vorlauf(0, 0), 0);
}

}  // namespace
}  // namespace tessora
