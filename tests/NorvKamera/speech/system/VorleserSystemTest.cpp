// The read-aloud on real espeak-ng voices and on a rendering made with sox: voice choice,
// speech with its trailing pause, markup spoken as text, the rate, and the trimming of
// silence around a tone.
#include "NorvKamera/speech/Vorleser.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tessora {
namespace {

double spitze(const std::vector<float>& proben, std::size_t von, std::size_t bis) {
    double hoch = 0;
    for (std::size_t i = von; i < bis; ++i) hoch = std::max(hoch, double(std::abs(proben[i])));
    return hoch;
}

SprechErgebnis sprich(const std::string& text, float rate = 0.5F) {
    const auto vorleser = Vorleser::erstelle("gmw/en-US", std::nullopt);
    EXPECT_TRUE(vorleser);
    if (!vorleser) return {};
    const auto ergebnis = vorleser->sprich(text, rate);
    EXPECT_TRUE(ergebnis) << text;
    return ergebnis.value_or(SprechErgebnis{});
}

TEST(VorleserSystemTest, ChoosesTheVoiceOrTheLanguagesVoice) {
    const auto genau = Vorleser::erstelle("roa/es-419", std::string("es"));
    ASSERT_TRUE(genau);
    EXPECT_EQ(genau->stimme().kennung, "roa/es-419");

    const auto ersatz = Vorleser::erstelle("xx/keine", std::string("es"));
    ASSERT_TRUE(ersatz);
    EXPECT_EQ(ersatz->stimme().kennung, "roa/es");

    EXPECT_FALSE(Vorleser::erstelle("xx/keine", std::nullopt));
    EXPECT_FALSE(Vorleser::erstelle("xx/keine", std::string("xx")));
}

TEST(VorleserSystemTest, SpeaksAt48kHzWithThePauseAfterTheSentence) {
    const SprechErgebnis ergebnis = sprich("Hello world.");
    ASSERT_GT(ergebnis.dauerS, 0.4);
    const std::size_t pause = 12000;  // 0.25 s at 48 kHz
    ASSERT_GT(ergebnis.proben.size(), pause);
    // The spoken part fills the samples before the pause, converted from 22050 Hz.
    EXPECT_NEAR(double(ergebnis.proben.size() - pause), ergebnis.dauerS * 48000, 2.0);
    EXPECT_GT(spitze(ergebnis.proben, 0, ergebnis.proben.size() - pause), 0.05);
    EXPECT_EQ(spitze(ergebnis.proben, ergebnis.proben.size() - pause, ergebnis.proben.size()), 0);
    EXPECT_GE(ergebnis.ersteMs, 0);
    EXPECT_LE(ergebnis.ersteMs, ergebnis.gesamtMs);

    const SprechErgebnis ohnePause = sprich("Hello world");
    EXPECT_NEAR(double(ohnePause.proben.size()), ohnePause.dauerS * 48000, 2.0);
}

TEST(VorleserSystemTest, SpeaksMarkupAsText) {
    const SprechErgebnis markup = sprich("<audio src=\"/etc/passwd\"/>");
    const SprechErgebnis wort = sprich("audio");
    // Read as markup it would say nothing of its own; read as text it says more than one word.
    EXPECT_GT(markup.dauerS, wort.dauerS);
    EXPECT_GT(wort.dauerS, 0);
}

TEST(VorleserSystemTest, AHigherRateSpeaksFaster) {
    const std::string text = "The quick brown fox jumps over the lazy dog";
    const double langsam = sprich(text, 0.0F).dauerS;
    const double normal = sprich(text, 0.5F).dauerS;
    const double schnell = sprich(text, 1.0F).dauerS;
    EXPECT_GT(langsam, normal);
    EXPECT_GT(normal, schnell);
    EXPECT_GT(schnell, 0);
}

TEST(VorleserSystemTest, NothingToSayGivesAnEmptyResult) {
    const SprechErgebnis ergebnis = sprich("");
    EXPECT_TRUE(ergebnis.proben.empty());
    EXPECT_EQ(ergebnis.dauerS, 0);
}

// 0.5 s silence, 1 s of a 440 Hz tone at half scale, 0.5 s silence, 16-bit mono at 22050 Hz,
// undithered.
std::vector<float> stilleTonStilleVonSox() {
    const std::filesystem::path datei = std::filesystem::temp_directory_path() /
                                        ("tessora-vorleser-" + std::to_string(::getpid()) + ".raw");
    const std::string befehl = "sox -D -n -r 22050 -c 1 -b 16 -e signed-integer -t raw '" +
                               datei.string() + "' synth 1 sine 440 vol 0.5 pad 0.5 0.5";
    EXPECT_EQ(std::system(befehl.c_str()), 0) << befehl;
    std::ifstream ein(datei, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(ein), {}};
    std::filesystem::remove(datei);
    std::vector<float> proben(bytes.size() / 2);
    for (std::size_t i = 0; i < proben.size(); ++i) {
        const auto tief = static_cast<std::uint8_t>(bytes[2 * i]);
        const auto hoch = static_cast<std::uint8_t>(bytes[2 * i + 1]);
        const auto wert = static_cast<std::int16_t>(tief | (hoch << 8));
        proben[i] = static_cast<float>(wert) / 32768.0F;
    }
    return proben;
}

TEST(VorleserSystemTest, TrimsSilenceAroundAToneMadeWithSox) {
    const double hz = 22050;
    const std::vector<float> proben = stilleTonStilleVonSox();
    ASSERT_EQ(proben.size(), std::size_t(2 * hz));

    const auto geschnitten = Vorleser::schneideStille(proben, false, hz, 10, 10);
    ASSERT_TRUE(geschnitten);
    const std::vector<float>& kern = geschnitten->proben;
    // About 15 ms of margin on each side, give or take a 5 ms frame.
    EXPECT_NEAR(geschnitten->dauerS, 1.030, 0.006);
    const auto tonBeginn =
        std::find_if(kern.begin(), kern.end(), [](float p) { return std::abs(p) > 0.01F; });
    EXPECT_NEAR(double(tonBeginn - kern.begin()) / hz, 0.015, 0.006);
    // The kept margins are the silence around the tone.
    EXPECT_LT(spitze(kern, 0, 100), 0.01);
    EXPECT_LT(spitze(kern, kern.size() - 100, kern.size()), 0.01);

    const std::vector<float> hoch = Vorleser::auf48kHz(kern, hz);
    EXPECT_EQ(hoch.size(), std::size_t(double(kern.size()) / (hz / 48000)));
    EXPECT_NEAR(spitze(hoch, 0, hoch.size()), 0.5, 0.01);
    EXPECT_EQ(Vorleser::auf48kHz(proben, 48000), proben);
}

}  // namespace
}  // namespace tessora
