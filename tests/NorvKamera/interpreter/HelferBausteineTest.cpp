/*
 * Checks how configuration entries of kind "helfer" become recogniser, translator and voice
 * blocks. The fixture registers the helper blocks with a builder and gives each stage an entry
 * that points at the same fake program. The tests pass baue a language pair, an entry name, the
 * comparison flag and the helper places, then cast the result to its concrete class to read what
 * was wired in. No test here calls starte, so only the wiring and the errors returned by building
 * are covered.
 */
#include "NorvKamera/interpreter/HelferBausteine.h"

#include <filesystem>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "HelferTestHilfen.h"
#include "NorvKamera/interpreter/BausteinBauer.h"
#include "NorvKamera/interpreter/HelferErkenner.h"
#include "NorvKamera/interpreter/HelferOrte.h"
#include "NorvKamera/interpreter/HelferStimme.h"
#include "NorvKamera/interpreter/HelferUebersetzer.h"

namespace tessora {
namespace {

class HelferBausteineTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::filesystem::path fake = TESSORA_FAKE_HELFER;
        for (const auto& [name, stufe] : {std::pair{"asr", Stufe::erkennen},
                                          std::pair{"mt", Stufe::uebersetzen},
                                          std::pair{"tts", Stufe::vorlesen}}) {
            // This has to be a reference: the fields set below must land in konfig itself, which
            // the tests hand to baue.
            ZudadavizerKonfig::Baustein& baustein = konfig.bausteine[name];
            baustein.stufe = stufe;
            baustein.art = "helfer";
            baustein.programm = fake.string();
            baustein.argumente = {"[]"};
        }
        // English is the target language in every test, so these values belong to the language
        // being spoken, not to the German source.
        konfig.sprachen["en"].helferStimme = "M1";
        konfig.sprachen["en"].grundtempo = 1.05;
        registriereHelferBausteine(bauer);
    }
    BausteinBauer bauer;
    // Holds just the folder of the fake program, so the entries from SetUp resolve while a program
    // elsewhere does not.
    const std::shared_ptr<const HelferOrte> orte = std::make_shared<const HelferOrte>(
        std::vector{std::filesystem::path(TESSORA_FAKE_HELFER).parent_path()});
    ZudadavizerKonfig konfig;
};

TEST_F(HelferBausteineTest, BuildsTheBlockOfEachStage) {
    for (Stufe stufe : alleStufen) EXPECT_TRUE(bauer.hat(stufe, "helfer"));

    const auto erkenner = bauer.baue(konfig, "de", "en", "asr", false, orte);
    ASSERT_TRUE(erkenner);
    const auto* helferErkenner = dynamic_cast<const HelferErkenner*>(erkenner->get());
    ASSERT_NE(helferErkenner, nullptr);
    // The name joins the entry name and the language pair. The kennung below adds "(ohne hallo)"
    // because no helper has introduced itself yet.
    EXPECT_EQ(helferErkenner->prozess()->name(), "asr de→en");
    EXPECT_FALSE(helferErkenner->prozess()->nachrangig());
    EXPECT_EQ((*erkenner)->kennung(), "asr de→en (ohne hallo)");

    const auto uebersetzer = bauer.baue(konfig, "de", "en", "mt", false, orte);
    ASSERT_TRUE(uebersetzer);
    EXPECT_NE(dynamic_cast<const HelferUebersetzer*>(uebersetzer->get()), nullptr);

    // the voice speaks the target language with its helper voice and base tempo
    const auto stimme = bauer.baue(konfig, "de", "en", "tts", false, orte);
    ASSERT_TRUE(stimme);
    const auto* helferStimme = dynamic_cast<const HelferStimme*>(stimme->get());
    ASSERT_NE(helferStimme, nullptr);
    const nlohmann::json sprich = helferStimme->sprichObjekt(1, "Hallo", 1);
    EXPECT_EQ(sprich["sprache"], "en");
    EXPECT_EQ(sprich["stimme"], "M1");
    // Compared exactly, so the tempo must pass through as a double; a detour through float would
    // change 1.05 and fail here.
    EXPECT_EQ(sprich["grundtempo"], 1.05);
}

TEST_F(HelferBausteineTest, ComparisonEnginesRunSubordinate) {
    for (const char* name : {"asr", "mt", "tts"}) {
        const auto baustein = bauer.baue(konfig, "de", "en", name, true, orte);
        ASSERT_TRUE(baustein) << name;
        // Each concrete class is tried in turn to reach its process. The raw pointer stays usable
        // because baustein keeps the block alive for the whole loop body.
        const HelferProzess* prozess = nullptr;
        if (const auto* b = dynamic_cast<const HelferErkenner*>(baustein->get())) {
            prozess = b->prozess().get();
        } else if (const auto* b = dynamic_cast<const HelferUebersetzer*>(baustein->get())) {
            prozess = b->prozess().get();
        } else if (const auto* b = dynamic_cast<const HelferStimme*>(baustein->get())) {
            prozess = b->prozess().get();
        }
        ASSERT_NE(prozess, nullptr) << name;
        EXPECT_EQ(prozess->name(), std::string(name) + " de→en (Vergleich)");
        EXPECT_TRUE(prozess->nachrangig()) << name;
    }
}

TEST_F(HelferBausteineTest, ResolutionErrorsPassThrough) {
    konfig.bausteine["asr"].programm.reset();
    const auto ohne = bauer.baue(konfig, "de", "en", "asr", false, orte);
    ASSERT_FALSE(ohne);
    EXPECT_EQ(ohne.error(), ZudadavizerFehler::konfig("„programm“ fehlt"));

    // An existing program outside the folder in orte: the error kind is now baustein, whereas the
    // absent path above gave konfig.
    konfig.bausteine["tts"].programm = "/bin/sh";
    const auto fremd = bauer.baue(konfig, "de", "en", "tts", false, orte);
    ASSERT_FALSE(fremd);
    EXPECT_EQ(fremd.error().art, ZudadavizerFehler::Art::baustein);

    // without helper places no helper program runs
    const auto ohneOrte = bauer.baue(konfig, "de", "en", "mt", false);
    // The same "mt" entry builds in the first test, so the omitted places argument alone causes
    // this failure.
    ASSERT_FALSE(ohneOrte);
    EXPECT_EQ(ohneOrte.error().art, ZudadavizerFehler::Art::baustein);
}

}  // namespace
}  // namespace tessora
