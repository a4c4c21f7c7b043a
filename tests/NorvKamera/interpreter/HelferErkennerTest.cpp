/*
 * Covers the recogniser block on two levels: the static decoding of a helper's JSON message into
 * an Erkennung, and the life of a block on top of a child process. The child is a fake that works
 * through a JSON list of steps, such as reading a number of bytes, writing a message or exiting
 * with a status. States and recognitions arrive asynchronously, so the tests attach their
 * collectors before starte and wait for a number of entries before they compare. The last tests
 * cover failed launches, a stop before the start and the switch to subordinate running.
 */
#include "NorvKamera/interpreter/HelferErkenner.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "HelferTestHilfen.h"
#include "base/HostClock.h"

namespace tessora {
namespace {

using nlohmann::json;
using test::Protokoll;

TEST(HelferErkennerTest, DecodesRecognitionsWithTheTableDefaults) {
    const json voll = json::parse(R"({"typ":"final","n":4.9,"t":12.5,"bis":3,"seg":1.5,
        "rechen":0.25,"sicherheit":0.75,"woerter":[{"w":"hallo","a":0.1,"e":0.5,"eu":11,"s":0.9},
        {"a":1},{"w":"welt","a":true,"e":0.9}]})");
    const auto erkennung = HelferErkenner::erkennungAus(voll);
    ASSERT_TRUE(erkennung);
    EXPECT_TRUE(erkennung->final);
    // A fractional number is cut off, not rounded: 4.9 becomes 4.
    EXPECT_EQ(erkennung->n, 4);
    EXPECT_EQ(erkennung->t, 12.5);
    EXPECT_EQ(erkennung->bis, 3);
    EXPECT_EQ(erkennung->seg, 1.5);
    EXPECT_EQ(erkennung->rechenS, 0.25);
    EXPECT_EQ(erkennung->sicherheit, 0.75);
    // the word without "w" is skipped, the others keep their order; a boolean counts as 1
    ASSERT_EQ(erkennung->woerter.size(), 2U);
    EXPECT_EQ(erkennung->woerter[0], (ErkanntesWort{"hallo", 0.1, 0.5, 11, 0.9}));
    // Missing "eu" falls back to 0, but missing "s" stays empty, so an unknown confidence can be
    // told from a confidence of 0.
    EXPECT_EQ(erkennung->woerter[1], (ErkanntesWort{"welt", 1, 0.9, 0, std::nullopt}));
    EXPECT_EQ(erkennung->text(), "hallo welt");

    // Without "t" the result carries its arrival time; everything else takes its default.
    const double vorher = base::HostClock::monotonicSeconds();
    // The "n" here is a text, and texts are not converted to numbers: "7" yields the default 0.
    const auto leer = HelferErkenner::erkennungAus(json{{"typ", "teil"}, {"n", "7"}});
    ASSERT_TRUE(leer);
    EXPECT_FALSE(leer->final);
    EXPECT_EQ(leer->n, 0);
    // The arrival time is unknown to the test, so it is bracketed by two readings of the same
    // monotonic clock.
    EXPECT_GE(leer->t, vorher);
    EXPECT_LE(leer->t, base::HostClock::monotonicSeconds());
    EXPECT_EQ(leer->bis, 0);
    EXPECT_FALSE(leer->sicherheit);
    EXPECT_TRUE(leer->woerter.empty());

    // a text among the word objects makes the whole list absent
    const auto gemischt =
        HelferErkenner::erkennungAus(json::parse(R"({"typ":"teil","woerter":[{"w":"a"},"b"]})"));
    // The message itself still counts; only its words are lost, including the valid "a".
    ASSERT_TRUE(gemischt);
    EXPECT_TRUE(gemischt->woerter.empty());

    // The type must be a text and match in case: another type, "Final", a missing type and the
    // number 1 each give no result.
    for (const char* keine : {R"({"typ":"stueck"})", R"({"typ":"Final"})", R"({"n":1})",
                              R"({"typ":1})"}) {
        EXPECT_FALSE(HelferErkenner::erkennungAus(json::parse(keine))) << keine;
    }
}

// hallo and bereit, the fed samples reach the helper unchanged, its final comes back.
TEST(HelferErkennerTest, FeedsAudioAndReportsTheHelpersResults) {
    // The "lies" step wants 3200 bytes, which is 800 float samples of 4 bytes, so the final
    // appears only after all the audio has arrived. The "unbekannt" message must not surface as a
    // recognition.
    const json skript = json::array({
        test::hallo(),
        test::bereit(),
        {{"lies", 3200}},
        {{"aus", json::parse(R"({"typ":"final","n":1,"t":5,"woerter":[{"w":"hallo"}]})")}},
        {{"aus", {{"typ", "unbekannt"}}}},
        {{"aus", json::parse(R"({"typ":"teil","n":2,"t":6})")}},
    });
    auto erkenner = std::make_shared<HelferErkenner>(
        "asr", test::fakeProzess("asr de→en", Stufe::erkennen, skript));
    Protokoll protokoll;
    // Connected before starte, since the first state can arrive from the child at any moment
    // afterwards.
    protokoll.verbinde(*erkenner);
    test::Liste<Erkennung> erkennungen;
    erkenner->setOnErkennung(erkennungen.nimm());
    EXPECT_EQ(erkenner->kennung(), "asr de→en (ohne hallo)");

    ASSERT_TRUE(erkenner->starte());
    ASSERT_TRUE(protokoll.warteAuf(1));
    EXPECT_EQ(protokoll.eintraege(), std::vector<std::string>{"bereit"});
    EXPECT_EQ(erkenner->zustand(), BausteinZustand::bereit());
    // The hallo has replaced the provisional label with the name and version the helper gave.
    EXPECT_EQ(erkenner->kennung(), "fake 1.0");

    const std::vector<float> proben(800, 0.25F);
    erkenner->fuettere(proben.data(), 800, 1.0);
    // Two results, although the helper writes three messages after the audio: the unknown one in
    // between is passed over and the order is kept.
    ASSERT_TRUE(erkennungen.warteAuf(2));
    const std::vector<Erkennung> erhalten = erkennungen.werte();
    EXPECT_TRUE(erhalten[0].final);
    EXPECT_EQ(erhalten[0].text(), "hallo");
    EXPECT_FALSE(erhalten[1].final);
    EXPECT_EQ(erhalten[1].n, 2);

    erkenner->stoppe();
    EXPECT_EQ(erkenner->zustand(), BausteinZustand::gestoppt());
    // the child's end after the stop reports nothing
    ASSERT_TRUE(test::warteBisEingesammelt());
    // Compared only once the child has been collected; an earlier look could miss a late
    // "ausgefallen" entry.
    EXPECT_EQ(protokoll.eintraege(), (std::vector<std::string>{"bereit", "gestoppt"}));
}

TEST(HelferErkennerTest, ChildThatEndsFailsTheBlock) {
    // it ends only once fed, so its exit cannot overtake its bereit
    const json skript = json::array({test::hallo(), test::bereit(), {{"lies", 4}}, {{"ende", 3}}});
    auto erkenner = std::make_shared<HelferErkenner>(
        "asr", test::fakeProzess("asr de→en", Stufe::erkennen, skript));
    Protokoll protokoll;
    protokoll.verbinde(*erkenner);
    ASSERT_TRUE(erkenner->starte());
    ASSERT_TRUE(protokoll.warteAuf(1));
    const float probe = 0.5F;
    // One float is exactly the 4 bytes the script waits for, so this call releases the exit with
    // status 3.
    erkenner->fuettere(&probe, 1, 0);
    ASSERT_TRUE(protokoll.warteAuf(2));
    EXPECT_EQ(protokoll.eintraege(),
              (std::vector<std::string>{"bereit", "ausgefallen: Prozess beendet (Status 3)"}));
    EXPECT_EQ(erkenner->zustand(), BausteinZustand::ausgefallen("Prozess beendet (Status 3)"));
    // a failed block stays failed when the switch stops it
    erkenner->stoppe();
    // The failure outranks the later stop, so the reason for the outage is not overwritten by
    // gestoppt.
    EXPECT_EQ(erkenner->zustand().fall, BausteinZustand::Fall::ausgefallen);
}

TEST(HelferErkennerTest, LaunchFailureAndStartAfterStop) {
    auto fehlt = std::make_shared<HelferErkenner>(
        "asr", std::make_shared<HelferProzess>("asr de→en", Stufe::erkennen,
                                               "/nicht/da/aurello", std::vector<std::string>{},
                                               HelferProzess::Umgebung{}));
    const auto gestartet = fehlt->starte();
    ASSERT_FALSE(gestartet);
    EXPECT_EQ(gestartet.error().errorDescription(),
              base::describe(base::ProcessError::notFound));
    // The launch error is handed to the caller alone; the block does not turn it into an
    // ausgefallen state.
    EXPECT_EQ(fehlt->zustand(), BausteinZustand::startet());

    // The switch may stop a block before it starts it: then nothing is launched.
    auto gestoppt = std::make_shared<HelferErkenner>(
        "asr", test::fakeProzess("asr de→en", Stufe::erkennen,
                                 json::array({test::hallo(), test::bereit()})));
    gestoppt->stoppe();
    // The block reports success here although nothing runs. HelferProzess itself returns a failure
    // when started after a stop.
    EXPECT_TRUE(gestoppt->starte());
    // Gives a wrongly launched fake time to send its hallo, which would change the kennung checked
    // below to the helper's own.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(gestoppt->zustand(), BausteinZustand::gestoppt());
    EXPECT_EQ(gestoppt->kennung(), "asr de→en (ohne hallo)");
}

TEST(HelferErkennerTest, ComparisonModeReachesTheProcess) {
    auto erkenner = std::make_shared<HelferErkenner>(
        "asr", test::fakeProzess("asr de→en", Stufe::erkennen, json::array()));
    // The setting is forwarded at once, in both directions, and needs no running child.
    erkenner->setNachrangig(true);
    EXPECT_TRUE(erkenner->nachrangig());
    EXPECT_TRUE(erkenner->prozess()->nachrangig());
    erkenner->setNachrangig(false);
    EXPECT_FALSE(erkenner->prozess()->nachrangig());
}

}  // namespace
}  // namespace tessora
