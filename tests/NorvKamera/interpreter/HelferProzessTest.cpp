/*
 * Drives HelferProzess against a scripted fake helper and checks the state reports, log lines and
 * messages that come out of it. A JSON array of steps becomes the fake's script; a test starts it,
 * waits until a given number of state reports is in and then compares the list, so an extra report
 * fails as surely as a missing one. Reports and log lines arrive while the test runs, hence the
 * waits before the comparisons. Where log lines matter, the capture is created before the process
 * starts.
 */
#include <algorithm>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FakeHelferLauf.h"

namespace tessora {
namespace {

using nlohmann::json;
using test::bereit;
using test::FakeHelferLauf;
using test::hallo;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using Fall = BausteinZustand::Fall;

using test::meldungen;
using test::warteAufLog;
using test::warteBisEingesammelt;

// The plain course in one run: the hello names the helper, the ready line makes the state bereit,
// and a stop ends in gestoppt. The label "parakeet de→en" prefixes the log lines.
TEST(HelferProzess, HalloUndBereitWerdenGeloggtUndMachenBereit) {
    base::LogCapture capture;
    FakeHelferLauf lauf(json::array({hallo({{"baustein", "parakeet-tdt-0.6b-v3"}, {"version", "1.0"}}),
                                     bereit(2.5)}),
                        {}, "parakeet de→en");
    ASSERT_TRUE(lauf.starte());
    ASSERT_TRUE(lauf.warteAufZustaende(1));
    EXPECT_EQ(lauf.prozess->zustand(), BausteinZustand::bereit());
    EXPECT_EQ(lauf.prozess->kennung(), "parakeet-tdt-0.6b-v3 1.0");
    EXPECT_TRUE(warteAufLog(capture, "parakeet de→en: hallo parakeet-tdt-0.6b-v3 1.0, Protokoll 1"));
    EXPECT_TRUE(warteAufLog(capture, "parakeet de→en: bereit nach 2.5 s"));

    // Stopping closes the input; the fake ends on it and its exit reports nothing.
    lauf.prozess->stoppe();
    EXPECT_TRUE(lauf.kindWeg(std::chrono::seconds(10)));
    // The list is compared after the child was collected, so it covers the exit as well as the
    // stop. The state is gestoppt by then although the reports still end with bereit.
    ASSERT_TRUE(warteBisEingesammelt());
    EXPECT_EQ(lauf.prozess->zustand(), BausteinZustand::gestoppt());
    EXPECT_THAT(lauf.alleZustaende(), ElementsAre(BausteinZustand::bereit()));
}

// A hello with another protocol number, or with none, fails the process. A missing number counts
// as 0, which gives "Protokoll 0, erwartet 1".
TEST(HelferProzess, FalschesProtokollFaelltAusUndStopptDasKind) {
    // Inside this test the local Fall hides the alias for BausteinZustand::Fall.
    struct Fall {
        json hallo;
        std::string grund;
    };
    const Fall faelle[] = {
        {{{"aus", {{"typ", "hallo"}, {"protokoll", 2}, {"baustein", "b"}}}}, "Protokoll 2, erwartet 1"},
        {{{"aus", {{"typ", "hallo"}, {"baustein", "b"}}}}, "Protokoll 0, erwartet 1"},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.grund);
        // The ready line after the bad hello must not revive the process: the list below holds the
        // failure and no bereit.
        FakeHelferLauf lauf(json::array({fall.hallo, bereit()}));
        ASSERT_TRUE(lauf.starte());
        ASSERT_TRUE(lauf.warteAufZustaende(1));
        // The fake ends only when its input closes, so its exit shows the stop.
        EXPECT_TRUE(lauf.kindWeg(std::chrono::seconds(10)));
        ASSERT_TRUE(warteBisEingesammelt());
        EXPECT_THAT(lauf.alleZustaende(), ElementsAre(BausteinZustand::ausgefallen(fall.grund)));
        EXPECT_EQ(lauf.prozess->zustand(), BausteinZustand::ausgefallen(fall.grund));
    }
}

TEST(HelferProzess, EndeDesKindesWirdGemeldetAusserNachStoppe) {
    {
        // The fake holds until a "los" line arrives and then exits with status 3, so the test
        // decides when the exit comes, after bereit was seen.
        FakeHelferLauf lauf(json::array({hallo(), bereit(), {{"warte", "los"}}, {{"ende", 3}}}));
        ASSERT_TRUE(lauf.starte());
        ASSERT_TRUE(lauf.warteAufZustaende(1));
        lauf.prozess->sende({{"typ", "los"}});
        ASSERT_TRUE(lauf.warteAufZustaende(2));
        EXPECT_THAT(lauf.alleZustaende(),
                    ElementsAre(BausteinZustand::bereit(),
                                BausteinZustand::ausgefallen("Prozess beendet (Status 3)")));
        // Writing to the gone helper fails quietly (EPIPE, no signal) and changes nothing.
        ASSERT_TRUE(lauf.kindWeg(std::chrono::seconds(10)));
        const std::vector<float> samples(1000, 0.5f);
        EXPECT_EQ(lauf.prozess->schreibeAudio(samples.data(), 1000), 0);
        lauf.prozess->sende({{"typ", "danach"}});
        lauf.prozess->sende({{"typ", "danach"}});
        // Stopping a failed process keeps it failed and reports nothing.
        lauf.prozess->stoppe();
        // A stop must not turn ausgefallen into gestoppt, as it does for a process that was ready.
        EXPECT_EQ(lauf.prozess->zustand().fall, Fall::ausgefallen);
        EXPECT_EQ(lauf.alleZustaende().size(), 2u);
    }
    {
        // After stoppe the fake exits with 4 (its input ended while it waited): no report.
        FakeHelferLauf lauf(json::array({hallo(), bereit(), {{"warte", "nie"}}}));
        ASSERT_TRUE(lauf.starte());
        ASSERT_TRUE(lauf.warteAufZustaende(1));
        lauf.prozess->stoppe();
        EXPECT_TRUE(lauf.kindWeg(std::chrono::seconds(10)));
        ASSERT_TRUE(warteBisEingesammelt());
        EXPECT_THAT(lauf.alleZustaende(), ElementsAre(BausteinZustand::bereit()));
    }
}

// Guards the delayed terminate: it goes through the pidfd, so a helper that already exited and
// was collected is never signalled (its process ID may belong to someone else by then).
TEST(HelferProzess, VerzoegertesBeendenTrifftKeinBeendetesKind) {
    base::LogCapture capture;
    HelferGrenzen grenzen;
    // Both helpers get the same 100 ms; with different delays the order of scheduling would not
    // tell whose turn comes first.
    grenzen.nachlauf = std::chrono::milliseconds(100);
    // An exit with status 0 is reported too when no stop came before it, so two states are awaited
    // for this helper.
    FakeHelferLauf fertig(json::array({hallo(), bereit(), {{"warte", "los"}}, {{"ende", 0}}}),
                          grenzen);
    // The same delay does end a helper that ignores the end of its input. Delayed tasks run in
    // the order they were scheduled, so once this one is ended the other's turn has passed.
    FakeHelferLauf wach(json::array({hallo(), bereit(), {{"schlafe", true}}}), grenzen,
                        "wach de→en");
    ASSERT_TRUE(fertig.starte());
    ASSERT_TRUE(wach.starte());
    ASSERT_TRUE(fertig.warteAufZustaende(1));
    ASSERT_TRUE(wach.warteAufZustaende(1));
    fertig.prozess->sende({{"typ", "los"}});
    ASSERT_TRUE(fertig.warteAufZustaende(2));
    ASSERT_TRUE(fertig.kindWeg(std::chrono::seconds(10)));
    const auto vorher = fertig.alleZustaende();
    // This stop has to come first, so that its delayed task is scheduled ahead of the one for
    // wach. Swapped, the end of wach would not show that this one's turn has passed.
    fertig.prozess->stoppe();
    wach.prozess->stoppe();
    EXPECT_TRUE(wach.kindWeg(std::chrono::seconds(10)));
    EXPECT_TRUE(warteAufLog(capture, "wach de→en: beendet (SIGTERM)"));
    // An end by SIGTERM after a stop is logged but not reported as a failure.
    EXPECT_THAT(wach.alleZustaende(), ElementsAre(BausteinZustand::bereit()));

    EXPECT_EQ(fertig.alleZustaende(), vorher);
    // This helper runs under the default label "fake de→en", so a signal sent to it would be
    // logged under that name.
    EXPECT_THAT(meldungen(capture), Not(Contains("fake de→en: beendet (SIGTERM)")));
}

// A ready line without a hello is accepted with protocol 1 assumed, and the second ready line adds
// no report. An error line fails the process when "fatal" is the boolean true; the number 1 leaves
// it running. A missing text becomes "?".
TEST(HelferProzess, BereitOhneHalloUndFehlerzeilen) {
    base::LogCapture capture;
    FakeHelferLauf lauf(json::array({
        bereit(1.25),
        bereit(),
        {{"aus", {{"typ", "teil"}}}},
        {{"aus", {{"typ", "fehler"}, {"text", "kurz weg"}}}},
        {{"aus", {{"typ", "fehler"}, {"text", "nicht fatal"}, {"fatal", 1}}}},
        {{"aus", {{"typ", "marke"}}}},
        {{"aus", {{"typ", "fehler"}, {"fatal", true}}}},
    }));
    ASSERT_TRUE(lauf.starte());
    ASSERT_TRUE(lauf.warteAufZustaende(2));
    EXPECT_TRUE(lauf.warteAufNachricht("marke"));
    EXPECT_THAT(lauf.alleZustaende(),
                ElementsAre(BausteinZustand::bereit(), BausteinZustand::ausgefallen("?")));
    EXPECT_EQ(lauf.prozess->kennung(), "fake de→en (ohne hallo)");
    // This line belongs to the last step of the script, so the messages copied next include those
    // of the steps before it.
    EXPECT_TRUE(warteAufLog(capture, "fake de→en: Fehler ?"));
    const auto texte = meldungen(capture);
    EXPECT_EQ(std::count(texte.begin(), texte.end(),
                         "fake de→en: ohne hallo, Zeilenprotokoll 1 angenommen"),
              1);
    // 1.25 lies exactly between two one-decimal values, so either rounding is accepted.
    EXPECT_EQ(std::count(texte.begin(), texte.end(), "fake de→en: bereit nach 1.2 s") +
                  std::count(texte.begin(), texte.end(), "fake de→en: bereit nach 1.3 s"),
              1);
    EXPECT_THAT(texte, Contains("fake de→en: Fehler kurz weg"));
    EXPECT_THAT(texte, Contains("fake de→en: Fehler nicht fatal"));
    const auto entries = capture.entries();
    const auto fehler = std::find_if(entries.begin(), entries.end(), [](auto& e) {
        return e.message == "fake de→en: Fehler kurz weg";
    });
    ASSERT_NE(fehler, entries.end());
    // Errors that are not fatal are logged at error level as well.
    EXPECT_EQ(fehler->level, base::LogLevel::error);
    EXPECT_EQ(fehler->category, "zudadavizer");
}

TEST(HelferProzess, KennungAusDemHallo) {
    struct Fall {
        json hallo;
        std::string kennung;
    };
    // Name and version are joined by a space, and a missing version leaves the name alone. A name
    // that is not a string gives way to the process label, with the version still appended: 7 and
    // "x" give "fake de→en x". The protocol value true passes as 1.
    const Fall faelle[] = {
        {{{"typ", "hallo"}, {"protokoll", 1}, {"baustein", "opus"}, {"version", "v 2"}}, "opus v 2"},
        {{{"typ", "hallo"}, {"protokoll", 1}, {"baustein", "opus"}}, "opus"},
        {{{"typ", "hallo"}, {"protokoll", true}, {"baustein", 7}, {"version", "x"}}, "fake de→en x"},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.kennung);
        FakeHelferLauf lauf(json::array({{{"aus", fall.hallo}}, bereit()}));
        ASSERT_TRUE(lauf.starte());
        ASSERT_TRUE(lauf.warteAufZustaende(1));
        EXPECT_EQ(lauf.prozess->zustand(), BausteinZustand::bereit());
        EXPECT_EQ(lauf.prozess->kennung(), fall.kennung);
    }
}

// Lines that are not a JSON object starting in the first column, or that lack a string "typ", are
// skipped without harming the process. A trailing carriage return is tolerated, so three of the
// messages get through.
TEST(HelferProzess, UnbrauchbareZeilenWerdenUebergangen) {
    base::LogCapture capture;
    FakeHelferLauf lauf(json::array({
        hallo(),
        {{"roh", "kein json"}},
        {{"roh", " {\"typ\":\"eingerueckt\"}"}},
        {{"roh", "{\"typ\":"}},
        {{"roh", "[1,2]"}},
        {{"roh", ""}},
        {{"roh", "{\"x\":1}"}},
        {{"roh", "{\"typ\":5}"}},
        {{"roh", "{\"typ\":\"mit_cr\"}\r"}},
        // invalid UTF-8 inside a string becomes U+FFFD
        {{"hex", "7b22747970223a226b6170757474222c2274223a2261ff62227d0a"}},
        bereit(),
        {{"rest", "{\"typ\":\"letzte\"}"}},
    }));
    ASSERT_TRUE(lauf.starte());
    ASSERT_TRUE(lauf.warteAufZustaende(1));
    // The last line has no line feed; it counts once the fake ends (on its closed input).
    lauf.prozess->stoppe();
    const auto letzte = lauf.warteAufNachricht("letzte");
    ASSERT_TRUE(letzte);
    const auto kaputt = lauf.warteAufNachricht("kaputt");
    ASSERT_TRUE(kaputt);
    // The literal is split because the b would otherwise be read as a further digit of the hex
    // escape.
    EXPECT_EQ((*kaputt)["t"], "a\xEF\xBF\xBD" "b");
    EXPECT_THAT(lauf.nachrichtenTypen(), ElementsAre("mit_cr", "kaputt", "letzte"));
    // The content of an unreadable line must not show up in the log.
    for (const std::string& text : meldungen(capture)) EXPECT_EQ(text.find("kein json"), std::string::npos);
}

}  // namespace
}  // namespace tessora
