// The espeak-ng synthesiser against the installed voices: what counts as a voice, how
// identifiers and variants are found, the rate scale, and that an abandoned synthesis stops.
#include "NorvKamera/speech/Sprachsynthese.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace tessora {
namespace {

// Generous: only a hung synthesiser takes this long.
constexpr auto grosszuegig = std::chrono::seconds(60);

TEST(SprachsyntheseTest, ListsOnlyUsableVoices) {
    Sprachsynthese& synthese = Sprachsynthese::shared();
    for (const std::string sprache : {"", "es", "de"}) {
        const auto stimmen = synthese.stimmen(sprache);
        ASSERT_FALSE(stimmen.empty()) << sprache;
        for (const auto& stimme : stimmen) {
            // In espeak-ng these entries are variants, which alter a voice and cannot speak a
            // language by themselves.
            EXPECT_FALSE(stimme.kennung.starts_with("!v/")) << stimme.kennung;
            // No MBROLA data is installed on the test machines.
            EXPECT_FALSE(stimme.kennung.starts_with("mb/")) << stimme.kennung;
            EXPECT_FALSE(stimme.sprache.empty()) << stimme.kennung;
            // Underscores must not reach the displayed name.
            EXPECT_EQ(stimme.name.find('_'), std::string::npos) << stimme.name;
        }
    }
}

TEST(SprachsyntheseTest, FindsVoicesByIdentifierVariantAndLanguage) {
    Sprachsynthese& synthese = Sprachsynthese::shared();
    const auto spanisch = synthese.stimmeFuer("es");
    ASSERT_TRUE(spanisch);
    // In the order identifier, name, language. The lookup by identifier below has to give the same
    // voice.
    EXPECT_EQ(*spanisch, (Sprachsynthese::Stimme{"roa/es", "Spanish (Spain)", "es"}));
    EXPECT_EQ(synthese.stimme("roa/es"), spanisch);

    // The part after + picks a variant. It stays in the identifier, while the name is that of the
    // base voice.
    const auto klatt = synthese.stimme("gmw/en-US+klatt");
    ASSERT_TRUE(klatt);
    EXPECT_EQ(klatt->kennung, "gmw/en-US+klatt");
    EXPECT_EQ(klatt->name, synthese.stimme("gmw/en-US")->name);

    // An unknown voice, an empty identifier, an unknown variant, a variant written as a path, a
    // variant without a voice, and a display name in place of an identifier: none is replaced by a
    // similar voice.
    for (const std::string fehlt : {"xx/keine", "", "gmw/en-US+nichtda", "gmw/en-US+../../klatt",
                                    "!v/klatt", "English (America)"}) {
        EXPECT_FALSE(synthese.stimme(fehlt)) << fehlt;
    }
    EXPECT_FALSE(synthese.stimmeFuer("xx"));
    EXPECT_FALSE(synthese.stimmeFuer(""));
}

TEST(SprachsyntheseTest, MapsTheRateScaleToWordsPerMinute) {
    const struct {
        double rate;
        int wpm;
    } faelle[] = {
        {0, 80},     {0.25, 128}, {0.5, 175}, {0.75, 313}, {1, 450},
        {-1, 80},    {3, 450},    {std::numeric_limits<double>::quiet_NaN(), 175},
        {std::numeric_limits<double>::infinity(), 175},
    };
    // Two straight lines meet at 0.5: 80 to 175 below it, 175 to 450 above. So 0.25 gives 127.5,
    // rounded to 128, and 0.75 gives 312.5, rounded to 313. Finite values outside 0 to 1 are
    // clamped, but NaN and infinity get the middle rate.
    for (const auto& fall : faelle) {
        EXPECT_EQ(Sprachsynthese::wortrate(fall.rate), fall.wpm) << fall.rate;
    }
}

TEST(SprachsyntheseTest, CollectsSamplesAndAbortsAnAbandonedSynthesis) {
    Sprachsynthese& synthese = Sprachsynthese::shared();
    const std::string langerText(2000, 'a');

    auto verlassen = std::make_shared<Sprachsynthese::Sammler>();
    // Set before the call, so the outcome does not depend on how far the synthesis has got.
    verlassen->aufgegeben = true;
    synthese.sprich(verlassen, langerText + " Ende.", "gmw/en-US", 0.5F);

    auto sammler = std::make_shared<Sprachsynthese::Sammler>();
    // Requested right after the abandoned one, which must not keep it from finishing.
    synthese.sprich(sammler, "Hello world.", "gmw/en-US", 0.5F);
    ASSERT_TRUE(sammler->ende.try_acquire_for(grosszuegig));
    // An abandoned synthesis signals its end as well, so whoever waits on it is not left hanging.
    ASSERT_TRUE(verlassen->ende.try_acquire_for(grosszuegig));

    EXPECT_TRUE(verlassen->proben.empty());
    std::lock_guard lock(sammler->sperre);
    EXPECT_TRUE(sammler->fertig);
    EXPECT_EQ(sammler->hz, 22050);
    EXPECT_GE(sammler->erster, 0);
    // More than 11025 samples, which is half a second at 22050 Hz.
    EXPECT_GT(sammler->proben.size(), 22050U / 2);
    // Fatal, so one bad sample ends the test instead of thousands being reported.
    for (float probe : sammler->proben) ASSERT_LE(std::abs(probe), 1.0F);
}

TEST(SprachsyntheseTest, AnUnknownVoiceEndsWithoutSamples) {
    auto sammler = std::make_shared<Sprachsynthese::Sammler>();
    Sprachsynthese::shared().sprich(sammler, "Hello.", "xx/keine", 0.5F);
    // The end is signalled even though nothing was spoken; a caller tells this case by `fertig`
    // with no samples.
    ASSERT_TRUE(sammler->ende.try_acquire_for(grosszuegig));
    std::lock_guard lock(sammler->sperre);
    EXPECT_TRUE(sammler->fertig);
    EXPECT_TRUE(sammler->proben.empty());
}

}  // namespace
}  // namespace tessora
