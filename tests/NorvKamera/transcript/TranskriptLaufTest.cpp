// The transcript's own recognition run over the interpreter tests' scripted engines: which
// channels it builds and connects, the tap and follower, the microphone connection, locale
// reservations, and its failures.

#include "NorvKamera/transcript/TranskriptLauf.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../interpreter/LaufProbe.h"
#include "NorvKamera/speech/SprechAnschluss.h"
#include "TranskriptTestHilfe.h"

namespace tessora {
namespace {

// Members are constructed in order and destroyed in reverse, so the Qt part is there before the
// probe and outlives it.
struct LaufAufbau {
    transkript_test::QtZuerst qt;
    test::LaufProbe probe;

    TranskriptLauf::Dienste dienste() {
        const Zudadavizer::Dienste d = probe.dienste();
        // The channel, tap and follower come from the interpreter's scripted services. The
        // reservation is the probe's own object, so the tests can read back which locale sets were
        // requested.
        return {.kanal = d.kanal, .quelle = d.quelle, .folger = d.folger, .reservierung = probe.reservierung};
    }
};

TEST(TranskriptLaufTest, BothChannelsRecogniseOnlyAndAreConnectedWithoutTranslations) {
    LaufAufbau a;
    TranskriptLauf lauf(test::laufKonfig(), a.dienste());
    // The flags ask for the others' channel, the user's channel and the locale reservation, in
    // this order.
    ASSERT_TRUE(lauf.starte(*a.probe.transkript, a.probe.mikrofon, true, true, true));
    ASSERT_TRUE(lauf.andere() && lauf.ich());
    EXPECT_EQ(lauf.andere()->name, "transkript-andere");
    EXPECT_TRUE(lauf.andere()->nurErkennen);
    EXPECT_EQ(lauf.andere()->quelle, "en");
    EXPECT_EQ(lauf.ich()->quelle, "de");
    EXPECT_EQ(a.probe.transkript->angeschlossen,
              (std::vector<std::string>{"transkript-andere andere", "transkript-ich ich"}));
    // The tap feeds the others' channel and leaves the meeting audible.
    ASSERT_EQ(a.probe.quellen.size(), 1u);
    EXPECT_FALSE(a.probe.quellen[0]->einstellung.stumm);
    EXPECT_EQ(a.probe.quellen[0]->einstellung.original, nullptr);
    EXPECT_EQ(a.probe.quellen[0]->einstellung.praefixe, std::vector<std::string>{"org.example.meet"});
    EXPECT_EQ(a.probe.folger.size(), 1u);
    ASSERT_NE(lauf.anschluss(), nullptr);
    EXPECT_EQ(a.probe.mikrofon.anschluss, lauf.anschluss());
    EXPECT_EQ(lauf.anschluss()->werte, (VoiceOverMischer::Werte{-15, 200, 500, 500, 3000, 0}));
    EXPECT_TRUE(lauf.reserviert());
    EXPECT_EQ(a.probe.reservierung->abgleichungen().size(), 1u);

    lauf.stoppe(a.probe.mikrofon, true);
    EXPECT_FALSE(lauf.andere() || lauf.ich() || lauf.folger());
    EXPECT_EQ(a.probe.mikrofon.anschluss, nullptr);
    // Releasing is a reconciliation with an empty set, not a separate call. One at the start and
    // one at the stop make two, and the second stop below must not add a third.
    EXPECT_EQ(a.probe.reservierung->abgleichungen().back(), std::set<std::string>{});
    lauf.stoppe(a.probe.mikrofon, true);
    EXPECT_EQ(a.probe.reservierung->abgleichungen().size(), 2u) << "released once";
}

TEST(TranskriptLaufTest, OnlyTheUserNeedsNoFollowerAndReservesNothing) {
    LaufAufbau a;
    TranskriptLauf lauf(test::laufKonfig(), a.dienste());
    ASSERT_TRUE(lauf.starte(*a.probe.transkript, a.probe.mikrofon, false, true, false));
    EXPECT_FALSE(lauf.andere());
    EXPECT_TRUE(lauf.ich());
    // Tap and follower serve the others' channel alone, so neither is built for the user's
    // microphone.
    EXPECT_TRUE(a.probe.quellen.empty());
    EXPECT_TRUE(a.probe.folger.empty());
    EXPECT_TRUE(a.probe.reservierung->abgleichungen().empty());
}

TEST(TranskriptLaufTest, AUserChannelThatFailsLeavesTheMicrophoneAlone) {
    LaufAufbau a;
    auto eigener = std::make_shared<SprechAnschluss>(std::make_shared<TonRing>(1024), nullptr,
                                                     VoiceOverMischer::Werte{});
    // A connection is already in place before the run starts. The run may replace it only once it
    // has a user channel of its own; otherwise the microphone would lose a working connection for
    // nothing.
    a.probe.mikrofon.setZudadavizer(eigener);
    // No language entry for the user's target: that channel cannot be made.
    TranskriptLauf lauf(test::laufKonfig(R"({"sprechen": "de-fr"})"), a.dienste());
    // One working channel is enough for the start to succeed. The failed one shows up as a missing
    // channel and an error in the log.
    ASSERT_TRUE(lauf.starte(*a.probe.transkript, a.probe.mikrofon, true, true, false));
    EXPECT_TRUE(lauf.andere());
    EXPECT_FALSE(lauf.ich());
    EXPECT_EQ(a.probe.mikrofon.anschluss, eigener);
    const auto zeilen = a.probe.capture.lines();
    EXPECT_TRUE(std::any_of(zeilen.begin(), zeilen.end(), [](const std::string& z) {
        return z.rfind("error transkript Transkript: ich startet nicht: ", 0) == 0;
    }));
}

TEST(TranskriptLaufTest, BothFailingGiveTheFirstErrorAndReleaseTheLocales) {
    LaufAufbau a;
    // This scripted failure hits both channels, so nothing is left to run and the start as a whole
    // fails.
    a.probe.startFehler["A"] = "A kaputt";
    TranskriptLauf lauf(test::laufKonfig(), a.dienste());
    const auto ergebnis = lauf.starte(*a.probe.transkript, a.probe.mikrofon, true, true, true);
    ASSERT_FALSE(ergebnis);
    EXPECT_EQ(ergebnis.error().art, ZudadavizerFehler::Art::baustein);
    EXPECT_NE(ergebnis.error().text.find("A kaputt"), std::string::npos) << ergebnis.error().text;
    EXPECT_FALSE(lauf.andere() || lauf.ich() || lauf.folger() || lauf.anschluss());
    // The locales are reserved before the channels are known to work, so a failed start has to
    // give them back: one reconciliation to reserve, one with the empty set.
    ASSERT_EQ(a.probe.reservierung->abgleichungen().size(), 2u);
    EXPECT_EQ(a.probe.reservierung->abgleichungen().back(), std::set<std::string>{});

    TranskriptLauf keiner(test::laufKonfig(), a.dienste());
    // Asking for no channel at all is an error with a text of its own, not a run that succeeds and
    // does nothing.
    const auto nichts = keiner.starte(*a.probe.transkript, a.probe.mikrofon, false, false, false);
    ASSERT_FALSE(nichts);
    EXPECT_EQ(nichts.error().text, "kein Erkenner");
}

TEST(TranskriptLaufTest, StoppingLeavesAConnectionTheInterpreterInstalled) {
    LaufAufbau a;
    TranskriptLauf lauf(test::laufKonfig(), a.dienste());
    ASSERT_TRUE(lauf.starte(*a.probe.transkript, a.probe.mikrofon, false, true, false));
    auto zudadavizer = std::make_shared<SprechAnschluss>(std::make_shared<TonRing>(1024), nullptr,
                                                         VoiceOverMischer::Werte{});
    // The interpreter takes over the microphone while the run is active. The run gets it back only
    // through the explicit reconnect that follows.
    a.probe.mikrofon.setZudadavizer(zudadavizer);
    lauf.verbindeAnschluss(a.probe.mikrofon);
    EXPECT_EQ(a.probe.mikrofon.anschluss, lauf.anschluss()) << "taken back while the run is kept";
    a.probe.mikrofon.setZudadavizer(zudadavizer);
    // At this point the microphone holds the interpreter's connection again. Stopping clears the
    // microphone only if the run's own connection is still in it, or it would cut off the
    // interpreter.
    lauf.stoppe(a.probe.mikrofon, false);
    EXPECT_EQ(a.probe.mikrofon.anschluss, zudadavizer);
}

TEST(TranskriptLaufTest, TheChannelPairsComeFromTheDirectionsWhenTheySplit) {
    struct Fall {
        const char* aenderung;
        SprachRichtung andere;
        SprachRichtung ich;
    };
    // The others' pair follows "hoeren" and the user's follows "sprechen": "de-en" splits into
    // "de" and "en". "aus" names no languages to split, and the pairs are then the same as with
    // the unchanged configuration in the first row.
    const std::vector<Fall> faelle{
        {"{}", {"en", "de"}, {"de", "en"}},
        {R"({"hoeren": "de-en", "sprechen": "en-de"})", {"de", "en"}, {"en", "de"}},
        {R"({"hoeren": "aus", "sprechen": "aus"})", {"en", "de"}, {"de", "en"}},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.aenderung);
        const ZudadavizerKonfig konfig = test::laufKonfig(fall.aenderung);
        EXPECT_EQ(TranskriptLauf::anderePaar(konfig), fall.andere);
        EXPECT_EQ(TranskriptLauf::ichPaar(konfig), fall.ich);
    }
}

}  // namespace
}  // namespace tessora
