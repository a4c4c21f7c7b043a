// The system voice block on espeak-ng: its tempo keys whatever the process locale, the voice
// it falls back to, the missing-voice error, its start and that it speaks in every state.
#include "NorvKamera/speech/AppleStimme.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GermanLocale.h"

namespace tessora {
namespace {

// Builds voice blocks from a voice name and an optional locale, then checks the tempo lookup, the
// choice of voice and the states a block passes through. The helper here sets just those two
// configuration fields and leaves the rest at their defaults. The factory returns either a block
// or an error, so each test asserts which one it got before dereferencing it.
ZudadavizerKonfig::Sprache sprache(std::string stimme, std::optional<std::string> locale) {
    ZudadavizerKonfig::Sprache s;
    s.stimme = std::move(stimme);
    s.locale = std::move(locale);
    return s;
}

TEST(AppleStimmeTest, TempoKeysIgnoreADecimalCommaLocale) {
    const testing::GermanLocale german;
    // Without this assertion the test would also pass under a locale with a decimal point and
    // prove nothing.
    ASSERT_TRUE(german.active());
    // Keys are compared as text, so "1.0" and "1.00" are separate entries with different rates.
    const std::map<std::string, double> raten{{"1.0", 0.6}, {"1.00", 0.9}, {"1.10", 0.7},
                                              {"0.90", 0.4}, {"1.12", 0.526}};
    // Exactly 1.0 gives a key with one decimal, other tempos give two. 1.001 rounds to "1.00" and
    // so finds 0.9, not 0.6; 1.2 has no entry and gets the default 0.5.
    const struct {
        double tempo;
        std::string schluessel;
        float rate;
    } faelle[] = {
        {1.0, "1.0", 0.6F},   {1.1, "1.10", 0.7F},  {0.9, "0.90", 0.4F},
        {1.12, "1.12", 0.526F}, {1.2, "1.20", 0.5F}, {1.001, "1.00", 0.9F},
    };
    for (const auto& fall : faelle) {
        EXPECT_EQ(AppleStimme::tempoSchluessel(fall.tempo), fall.schluessel) << fall.tempo;
        EXPECT_EQ(AppleStimme::rate(raten, fall.tempo), fall.rate) << fall.tempo;
    }
    EXPECT_EQ(AppleStimme::rate({}, 1.0), 0.5F);
}

TEST(AppleStimmeTest, NamesTheVoiceOrTheSubstituteAndReportsAMissingOne) {
    const auto genau = AppleStimme::erstelle("stimme", sprache("roa/es", std::nullopt));
    ASSERT_TRUE(genau);
    EXPECT_EQ((*genau)->kennung(), "Systemstimme Spanish (Spain) (es)");
    EXPECT_EQ((*genau)->stufe(), Stufe::vorlesen);

    // The unknown name falls back to a voice for the locale, and the label names the voice
    // actually used.
    const auto ersatz = AppleStimme::erstelle("stimme", sprache("xx/keine", "es"));
    ASSERT_TRUE(ersatz);
    EXPECT_EQ((*ersatz)->kennung(), "Systemstimme Spanish (Spain) (es)");

    const auto fehlt = AppleStimme::erstelle("stimme", sprache("xx/keine", std::nullopt));
    ASSERT_FALSE(fehlt);
    EXPECT_EQ(fehlt.error(),
              ZudadavizerFehler::baustein("Stimme xx/keine fehlt (Paket espeak-ng-data)"));
}

TEST(AppleStimmeTest, StartsAtOnceAndSpeaksInEveryState) {
    const auto erstellt = AppleStimme::erstelle("stimme", sprache("gmw/en-US", std::nullopt));
    ASSERT_TRUE(erstellt);
    const std::shared_ptr<AppleStimme> stimme = *erstellt;
    std::vector<BausteinZustand> meldungen;
    stimme->setOnZustand([&](const BausteinZustand& z) { meldungen.push_back(z); });

    ASSERT_TRUE(stimme->starte());
    ASSERT_TRUE(stimme->starte());
    // The second start succeeds but reports no second state.
    EXPECT_EQ(meldungen, std::vector{BausteinZustand::bereit()});

    for (int runde = 0; runde < 2; ++runde) {
        const auto ergebnis = stimme->sprich("Hello.", 1.0);
        ASSERT_TRUE(ergebnis);
        EXPECT_GT(ergebnis->dauerS, 0);
        stimme->stoppe();
    }
    // Speaking worked again in round two, after the first stoppe, yet neither that nor a new start
    // leaves the stopped state.
    EXPECT_EQ(stimme->zustand(), BausteinZustand::gestoppt());
    ASSERT_TRUE(stimme->starte());
    EXPECT_EQ(stimme->zustand(), BausteinZustand::gestoppt());
}

}  // namespace
}  // namespace tessora
