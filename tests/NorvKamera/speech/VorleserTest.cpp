#include "NorvKamera/speech/Vorleser.h"

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tessora {
namespace {

std::vector<float> stilleTonStille(double rate, double vorS, double tonS, double nachS) {
    const auto vor = static_cast<std::size_t>(rate * vorS);
    const auto ton = static_cast<std::size_t>(rate * tonS);
    std::vector<float> proben(vor + ton + static_cast<std::size_t>(rate * nachS), 0.0F);
    for (std::size_t i = 0; i < ton; ++i) {
        proben[vor + i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 300 * double(i) / rate));
    }
    return proben;
}

TEST(VorleserTest, PauseByTheLastCharacter) {
    const struct {
        std::string text;
        double pause;
    } faelle[] = {
        {"Gut.", 0.25},   {"Wirklich?", 0.25}, {"Halt!", 0.25}, {"und dann…", 0.25},
        {"so:", 0.25},    {"erstens;", 0.25},  {"also,", 0.12}, {"Moment –", 0.12},
        {"Bindestrich-", 0.12}, {"also, ", 0.0}, {"Wort", 0.0}, {"", 0.0},
        {"Lang — ", 0.0},
    };
    for (const auto& fall : faelle) {
        EXPECT_DOUBLE_EQ(Vorleser::nachpause(fall.text), fall.pause) << "»" << fall.text << "«";
    }
}

TEST(VorleserTest, TrimsToTheSpeechWithMarginsAndFades) {
    const double rate = 22050;
    const std::vector<float> proben = stilleTonStille(rate, 0.5, 1.0, 0.5);
    const auto geschnitten = Vorleser::schneideStille(proben, false, rate, 10, 10);
    ASSERT_TRUE(geschnitten);
    // 5 ms frames of 110 samples: the tone's first frame starts at 11025 and 15 ms (330
    // samples) are kept before it; the last frame touched by the tone ends at 33110.
    EXPECT_EQ(geschnitten->proben.size(), std::size_t(33110 + 330 - (11000 - 330)));
    EXPECT_DOUBLE_EQ(geschnitten->dauerS, double(geschnitten->proben.size()) / rate);
    // linear fades of 220 samples: gain 0 on the first and last sample, rising from there
    EXPECT_EQ(geschnitten->proben.front(), 0.0F);
    EXPECT_EQ(geschnitten->proben.back(), 0.0F);

    const std::vector<float> auf48 = Vorleser::auf48kHz(geschnitten->proben, rate);
    EXPECT_EQ(auf48.size(),
              std::size_t(double(geschnitten->proben.size()) / (rate / 48000.0)));
}

TEST(VorleserTest, CosineFadesReachFullGainAtTheirEnd) {
    const double rate = 1000;  // 5-sample frames, 1 ms per sample
    const std::vector<float> eins(100, 1.0F);
    const auto geschnitten = Vorleser::schneideStille(eins, true, rate, 5, 5);
    ASSERT_TRUE(geschnitten);
    ASSERT_EQ(geschnitten->proben.size(), 100U);
    // five-sample fades: 0.5 - 0.5 cos(pi i / 4), the sixth sample untouched
    const float erwartet[] = {0.0F, 0.1464466F, 0.5F, 0.8535534F, 1.0F, 1.0F};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_NEAR(geschnitten->proben[i], erwartet[i], 1e-6) << i;
        EXPECT_NEAR(geschnitten->proben[99 - i], erwartet[i], 1e-6) << i;
    }
}

TEST(VorleserTest, NothingAudibleOrTooShortGivesNone) {
    EXPECT_FALSE(Vorleser::schneideStille(std::vector<float>(4800, 0.0F), true, 48000, 2, 15));
    // -80 dB everywhere
    EXPECT_FALSE(Vorleser::schneideStille(std::vector<float>(4800, 1e-4F), true, 48000, 2, 15));
    // one sample short of a 5 ms frame
    EXPECT_FALSE(Vorleser::schneideStille(std::vector<float>(239, 0.5F), true, 48000, 2, 15));
    EXPECT_FALSE(Vorleser::schneideStille({}, true, 48000, 2, 15));
}

TEST(VorleserTest, ConversionTo48kHz) {
    const std::vector<float> proben{0.0F, 1.0F, 0.0F, -1.0F};
    EXPECT_EQ(Vorleser::auf48kHz(proben, 48000), proben);
    // 24 kHz doubles by interpolating halfway; the last point holds the final sample
    EXPECT_EQ(Vorleser::auf48kHz(proben, 24000),
              (std::vector<float>{0.0F, 0.5F, 1.0F, 0.5F, 0.0F, -0.5F, -1.0F, -1.0F}));
    // 96 kHz keeps every second sample
    EXPECT_EQ(Vorleser::auf48kHz(proben, 96000), (std::vector<float>{0.0F, 0.0F}));
    EXPECT_TRUE(Vorleser::auf48kHz(proben, 0).empty());
}

}  // namespace
}  // namespace tessora
