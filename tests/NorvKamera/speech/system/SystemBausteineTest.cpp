// The system engines in the engine factory: each art builds the right block with what the
// factory worked out for it (locales, display identification, the target language's voice),
// and the factory tells the system voice from the other blocks.
#include "NorvKamera/speech/SystemBausteine.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "NorvKamera/interpreter/BausteinBauer.h"
#include "NorvKamera/speech/AppleErkenner.h"
#include "NorvKamera/speech/AppleStimme.h"
#include "NorvKamera/speech/AppleUebersetzer.h"

namespace tessora {
namespace {

// Fixture with one configured block for each of the four system arts, filed under the short names
// the tests pass to `baue`. The configuration goes into each `baue` call, so a test can still
// change `konfig` after SetUp and see the effect.
class SystemBausteineTest : public ::testing::Test {
protected:
    void SetUp() override {
        const struct {
            const char* name;
            Stufe stufe;
            const char* art;
        } bausteine[] = {
            {"sprache", Stufe::erkennen, "apple-sprache"},
            {"diktat", Stufe::erkennen, "apple-diktat"},
            {"mt", Stufe::uebersetzen, "apple-translation"},
            {"stimme", Stufe::vorlesen, "apple-stimme"},
        };
        for (const auto& b : bausteine) {
            konfig.bausteine[b.name].stufe = b.stufe;
            konfig.bausteine[b.name].art = b.art;
        }
        // The two languages are filled in differently on purpose: "en" has a locale but no voice,
        // "es" a voice but no locale. One en→es pair thus covers both a configured locale and the
        // fallback to the language code.
        konfig.sprachen["en"].locale = "en-US";
        konfig.sprachen["es"].stimme = "roa/es";
        registriereSystemBausteine(bauer);
    }

    BausteinBauer bauer;
    ZudadavizerKonfig konfig;
};

TEST_F(SystemBausteineTest, EachArtBuildsItsBlockWithTheFactorysValues) {
    // Walks the builder's own list of arts, so an art added there fails here until it is
    // registered. "helfer" is the one art that must stay unregistered after
    // `registriereSystemBausteine`.
    for (const auto& [stufe, art] : BausteinBauer::arten) {
        EXPECT_EQ(bauer.hat(stufe, art), art != "helfer") << art;
    }

    const struct {
        const char* name;
        const char* kennung;
    } erkenner[] = {
        {"sprache", "Systemerkennung en-US"},
        {"diktat", "Systemdiktat en-US"},
    };
    for (const auto& fall : erkenner) {
        const auto gebaut = bauer.baue(konfig, "en", "es", fall.name, false);
        ASSERT_TRUE(gebaut) << fall.name;
        // `gebaut` holds either an error or an owning pointer to the base type, hence `->get()`
        // before the cast. Both recognisers are the same class, so the cast alone can't tell them
        // apart; `kennung` and `art` do.
        const auto* block = dynamic_cast<const AppleErkenner*>(gebaut->get());
        ASSERT_NE(block, nullptr) << fall.name;
        EXPECT_EQ(block->kennung(), fall.kennung);
        EXPECT_EQ(block->art(), konfig.bausteine[fall.name].art);
        EXPECT_EQ(block->quelle(), "en");
        EXPECT_EQ(block->name(), fall.name);
    }

    // the target language has no locale: its code stands in
    const auto mt = bauer.baue(konfig, "en", "es", "mt", false);
    ASSERT_TRUE(mt);
    const auto* uebersetzer = dynamic_cast<const AppleUebersetzer*>(mt->get());
    ASSERT_NE(uebersetzer, nullptr);
    EXPECT_EQ(uebersetzer->kennung(), "Systemübersetzung en→es");
    EXPECT_EQ(uebersetzer->quelle(), "en");
    EXPECT_EQ(uebersetzer->ziel(), "es");
    EXPECT_EQ(uebersetzer->quelleLocale(), "en-US");
    EXPECT_EQ(uebersetzer->zielLocale(), "es");

    const auto stimme = bauer.baue(konfig, "en", "es", "stimme", false);
    ASSERT_TRUE(stimme);
    ASSERT_NE(dynamic_cast<const AppleStimme*>(stimme->get()), nullptr);
    // The name in the middle is not in the configuration, which only says "roa/es"; the "es" in
    // brackets is the target language.
    EXPECT_EQ((*stimme)->kennung(), "Systemstimme Spanish (Spain) (es)");
}

TEST_F(SystemBausteineTest, RecogniserWithoutALocaleUsesTheLanguageCode) {
    // Without the locale the identification ends in "en" instead of "en-US", the same fallback the
    // translator shows for its target.
    konfig.sprachen["en"].locale.reset();
    const auto gebaut = bauer.baue(konfig, "en", "es", "sprache", false);
    ASSERT_TRUE(gebaut);
    EXPECT_EQ((*gebaut)->kennung(), "Systemerkennung en");
}

TEST_F(SystemBausteineTest, OnlyTheSystemVoiceCountsAsSystemVoice) {
    for (const char* name : {"sprache", "diktat", "mt", "stimme"}) {
        const auto gebaut = bauer.baue(konfig, "en", "es", name, false);
        ASSERT_TRUE(gebaut) << name;
        // The first star opens the result, the second the owning pointer, as the factory judges
        // the block itself.
        EXPECT_EQ(bauer.istSystemstimme(**gebaut), std::string(name) == "stimme") << name;
    }
}

TEST_F(SystemBausteineTest, AMissingVoiceIsTheVoicesOwnError) {
    // The whole error is compared, so `baue` has to hand on the voice's message unchanged, with no
    // block name added.
    konfig.sprachen["es"].stimme = "xx/keine";
    const auto gebaut = bauer.baue(konfig, "en", "es", "stimme", false);
    ASSERT_FALSE(gebaut);
    EXPECT_EQ(gebaut.error(),
              ZudadavizerFehler::baustein("Stimme xx/keine fehlt (Paket espeak-ng-data)"));
}

}  // namespace
}  // namespace tessora
