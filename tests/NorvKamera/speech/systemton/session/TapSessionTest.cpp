// The system-audio tap and its follower against the real daemon of a fresh session, run as
// build/tools/systemton-probe: the meeting program (pw-play) is taken into the rings and muted
// on the speaker or left audible, another program stays untouched, new streams and a new default
// output are followed, a pinned output and a crash leave nothing wrong behind, and a prefix that
// matches nothing waits. The figures are levels and correlations of what the rings and the
// speaker carried, which a loaded machine reaches later, not differently.
// Thread: the test's.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include "TapSitzung.h"
#include "WaitUntil.h"
#include "WavLeser.h"

namespace tessora::systemton::testing {
namespace {

using namespace std::chrono_literals;

// Long enough that every test ends the probe itself, with SIGTERM, as a user's session would.
const std::string lange = "120";
const std::string tapZeile = "Systemton-Tap auf ";
// The speaker's share of a tone that has gone from it.
constexpr double stummDb = -70;
// A tone that is there: far above the noise floor, well below its -6 or -12 dBFS.
constexpr double daDb = -30;

std::string tapAuf(std::int32_t pid, const std::string& wie) {
    return tapZeile + meetingId + " (" + std::to_string(pid) + "), " + wie + ", start_ms=";
}

// Seconds of 48 kHz floats in a ring file so far.
double ringSekunden(const std::string& datei) {
    struct stat info {};
    if (::stat(datei.c_str(), &info) != 0) return 0;
    return double(info.st_size) / (4.0 * 48000);
}

// How long a recording carries sound: its 10 ms blocks louder than -40 dBFS, in seconds.
double hoerbarSekunden(const std::string& datei) {
    const auto wav = zudadavizerprobe::leseWav(datei);
    EXPECT_TRUE(wav) << (wav ? std::string() : wav.error());
    if (!wav || wav->rate < 100) return -1;
    const std::size_t block = std::size_t(wav->rate / 100);
    std::size_t laut = 0;
    for (std::size_t anfang = 0; anfang + block <= wav->proben.size(); anfang += block) {
        double summe = 0;
        for (std::size_t i = anfang; i < anfang + block; ++i) {
            summe += double(wav->proben[i]) * double(wav->proben[i]);
        }
        if (std::sqrt(summe / double(block)) > 0.01) ++laut;
    }
    return double(laut) / 100;
}

bool verbundenMitBeiden(const std::string& von) {
    bool senke = false;
    bool tap = false;
    for (const std::string& ziel : TapSitzung::verbundenMit(von)) {
        senke = senke || ziel == lautsprecher;
        tap = tap || ziel.rfind("tessora.systemton.", 0) == 0;
    }
    return senke && tap;
}

class TapSession : public TapSitzung {
protected:
    // Nothing of the tap left: no node, no routing entry.
    void erwarteNichtsUebrig() const {
        EXPECT_TRUE(test::waitUntil([] { return zaehle(knoten(), "tessora.systemton") == 0; },
                                    20s, test::Sleep{200ms}))
            << knoten();
        EXPECT_TRUE(test::waitUntil([] { return zaehle(metadaten(), "tessora.systemton") == 0; },
                                    20s, test::Sleep{200ms}))
            << metadaten();
    }

    // The ring against the meeting's tone: correlated, and the other program's 1 kHz far below.
    void erwarteTonImRing(const std::string& ring, int rate) const {
        auto werte = checkTap({"korrelation", pfad("ton.wav"), ring, std::to_string(rate)});
        EXPECT_GE(werte["korrelation"], 0.9) << ring;
        EXPECT_LE(werte["abstand_db"], -60) << ring;
    }

    // The meeting playing on the speaker, and a muted tap (ring c48.f32) that has taken it.
    struct Lauf {
        std::unique_ptr<WatchedProcess> meeting;
        std::unique_ptr<WatchedProcess> tap;
        std::size_t ersteZeile = 0;  // where the first "Systemton-Tap auf" line begins
    };
    void tappeMeeting(Lauf& lauf) const {
        lauf.meeting = meeting();
        ASSERT_TRUE(warteAufVerbindung(meetingKnoten, lautsprecher)) << lauf.meeting->err();
        lauf.tap = probe({"--praefix", meetingId, "--sekunden", lange, "--aus48", pfad("c48.f32")});
        const auto erste = warteAufZeile(*lauf.tap, tapZeile);
        ASSERT_TRUE(erste) << lauf.tap->out() << lauf.tap->err();
        lauf.ersteZeile = *erste;
        ASSERT_TRUE(warteAufVerbindung(meetingKnoten, "tessora.systemton."));
    }

    static void beende(WatchedProcess& tap) {
        const auto ende = tap.terminate();
        ASSERT_TRUE(ende) << tap.out() << tap.err();
        EXPECT_TRUE(ende->succeeded()) << tap.out() << tap.err();
    }
};

TEST_F(TapSession, MutedTapTakesTheMeetingAloneAndPutsItBack) {
    auto ander = anderesProgramm();
    auto meet = meeting();
    ASSERT_TRUE(warteAufVerbindung(meetingKnoten, lautsprecher)) << meet->err();
    ASSERT_TRUE(warteAufVerbindung(anderKnoten, lautsprecher)) << ander->err();
    ASSERT_TRUE(nimmAuf(lautsprecher, pfad("vorher.wav"), 2));
    const Pegel vorher = pegel(pfad("vorher.wav"), 2);
    ASSERT_GT(vorher.ton440, daDb);
    ASSERT_GT(vorher.ton1000, daDb);

    auto tap = probe({"--praefix", meetingId, "--sekunden", lange, "--aus16", pfad("c16.f32"),
                      "--aus48", pfad("c48.f32")});
    ASSERT_TRUE(warteAufZeile(*tap, tapAuf(meet->pid(), "Original stumm geschaltet")))
        << tap->out() << tap->err();
    EXPECT_TRUE(warteAufZeile(*tap, "anzeige laeuft\n")) << tap->out();
    EXPECT_NE(knoten().find("node.description = \"Tessora Zudadavizer\""), std::string::npos);
    ASSERT_TRUE(warteAufVerbindung(meetingKnoten, "tessora.systemton.")) << tap->out();
    EXPECT_TRUE(warteAufVerbindung(anderKnoten, lautsprecher));

    ASSERT_TRUE(nimmAuf(lautsprecher, pfad("waehrend.wav"), 2));
    const Pegel waehrend = pegel(pfad("waehrend.wav"), 2);
    EXPECT_LT(waehrend.ton440, stummDb);
    EXPECT_NEAR(waehrend.ton1000, vorher.ton1000, 1.0);

    beende(*tap);
    erwarteTonImRing(pfad("c48.f32"), 48000);
    erwarteTonImRing(pfad("c16.f32"), 16000);
    erwarteNichtsUebrig();
    ASSERT_TRUE(warteAufVerbindung(meetingKnoten, lautsprecher));
    ASSERT_TRUE(nimmAuf(lautsprecher, pfad("nachher.wav"), 2));
    EXPECT_NEAR(pegel(pfad("nachher.wav"), 2).ton440, vorher.ton440, 1.0);
}

TEST_F(TapSession, AudibleTapLeavesTheMeetingOnTheSpeaker) {
    auto meet = meeting();
    ASSERT_TRUE(warteAufVerbindung(meetingKnoten, lautsprecher)) << meet->err();
    ASSERT_TRUE(nimmAuf(lautsprecher, pfad("vorher.wav"), 2));
    const Pegel vorher = pegel(pfad("vorher.wav"), 2);
    ASSERT_GT(vorher.ton440, daDb);

    auto tap = probe({"--praefix", meetingId, "--hoerbar", "--sekunden", lange, "--aus48",
                      pfad("c48.f32")});
    ASSERT_TRUE(warteAufZeile(*tap, tapAuf(meet->pid(), "Ton bleibt hörbar")))
        << tap->out() << tap->err();
    EXPECT_NE(knoten().find("node.description = \"Tessora Transkript\""), std::string::npos);
    ASSERT_TRUE(test::waitUntil([] { return verbundenMitBeiden(meetingKnoten); }, 20s,
                                test::Sleep{100ms}))
        << tap->out();

    ASSERT_TRUE(nimmAuf(lautsprecher, pfad("waehrend.wav"), 2));
    EXPECT_NEAR(pegel(pfad("waehrend.wav"), 2).ton440, vorher.ton440, 1.0);

    beende(*tap);
    erwarteTonImRing(pfad("c48.f32"), 48000);
    erwarteNichtsUebrig();
    EXPECT_TRUE(warteAufVerbindung(meetingKnoten, lautsprecher));
}

TEST_F(TapSession, SecondStreamOfTheMeetingIsTappedAndMuted) {
    Lauf lauf;
    ASSERT_NO_FATAL_FAILURE(tappeMeeting(lauf));
    WatchedProcess* tap = lauf.tap.get();
    const std::size_t erste = lauf.ersteZeile;

    // another process of the meeting program, playing 1 kHz so the rings show it apart
    const std::string zweiterKnoten = std::string(meetingKnoten) + "-2";
    auto zweites = meeting("ander.wav", zweiterKnoten);
    EXPECT_TRUE(warteAufZeile(*tap, tapZeile, erste + 1)) << tap->out();
    ASSERT_TRUE(warteAufVerbindung(zweiterKnoten, "tessora.systemton.")) << tap->out();
    ASSERT_TRUE(warteAufVerbindung(meetingKnoten, "tessora.systemton.")) << tap->out();

    const double ringAb = ringSekunden(pfad("c48.f32"));
    ASSERT_TRUE(nimmAuf(lautsprecher, pfad("waehrend.wav"), 2));
    const double ringBis = ringSekunden(pfad("c48.f32"));
    const Pegel waehrend = pegel(pfad("waehrend.wav"), 2);
    EXPECT_LT(waehrend.ton440, stummDb);
    EXPECT_LT(waehrend.ton1000, stummDb);

    beende(*tap);
    // what the rings took while the speaker was silent carries both processes
    auto ring = checkTap({"pegel", pfad("c48.f32"), std::to_string(ringAb + 0.3),
                          std::to_string(ringBis), "48000"});
    EXPECT_GT(ring["pegel440_dbfs"], daDb);
    EXPECT_GT(ring["pegel1000_dbfs"], daDb);
    erwarteNichtsUebrig();
}

TEST_F(TapSession, NewDefaultOutputRebuildsTheTapAndStaysSilentThere) {
    Lauf lauf;
    ASSERT_NO_FATAL_FAILURE(tappeMeeting(lauf));
    WatchedProcess* tap = lauf.tap.get();
    const std::size_t erste = lauf.ersteZeile;

    // the headphones' monitor from before the switch until the tap has the stream again
    const std::string mitschnitt = pfad("kopfhoerer-lauf.wav");
    auto rekorder = starte({"pw-record", "--channels", "1", "--format", "s16", "--rate", "48000",
                            "--target", kopfhoerer, "-P", "{ stream.capture.sink = true }", mitschnitt});
    ASSERT_TRUE(test::waitUntil(
                    [] {
                        const auto ziele = verbundenMit(kopfhoerer);
                        return std::find(ziele.begin(), ziele.end(), "pw-record") != ziele.end();
                    },
                    20s, test::Sleep{100ms}))
        << rekorder->err();
    ASSERT_TRUE(setzeAusgabe(kopfhoerer));
    EXPECT_TRUE(warteAufZeile(*tap, tapZeile, erste + 1)) << tap->out();
    ASSERT_TRUE(warteAufVerbindung(meetingKnoten, "tessora.systemton.")) << tap->out();
    ASSERT_TRUE(nimmAuf(kopfhoerer, pfad("kopfhoerer.wav"), 2));
    EXPECT_LT(pegel(pfad("kopfhoerer.wav"), 2).ton440, stummDb);
    rekorder->terminate();
    // between the old tap's end and the new one's start the tone reaches the headphones: about
    // half a second, bounded generously for a loaded machine
    const double hoerbar = hoerbarSekunden(mitschnitt);
    RecordProperty("hoerbar_s", std::to_string(hoerbar));
    EXPECT_GE(hoerbar, 0);
    EXPECT_LT(hoerbar, 3.0);

    beende(*tap);
    erwarteNichtsUebrig();
    // the stream now follows the new default
    EXPECT_TRUE(warteAufVerbindung(meetingKnoten, kopfhoerer));
}

TEST_F(TapSession, PinnedOutputOfTheMeetingSurvivesTheTap) {
    auto meet = meeting();
    ASSERT_TRUE(warteAufVerbindung(meetingKnoten, lautsprecher)) << meet->err();
    const auto strom = knotenId(meetingKnoten);
    const auto serial = knotenSerial(kopfhoerer);
    ASSERT_TRUE(strom && serial);
    // as a mixer pins a stream to an output
    ASSERT_EQ(fuehreAus({"pw-metadata", "-n", "default", std::to_string(*strom), "target.object",
                         std::to_string(*serial)})
                  .code,
              0);
    ASSERT_TRUE(warteAufVerbindung(meetingKnoten, kopfhoerer));
    const char* zustand = std::getenv("XDG_STATE_HOME");
    ASSERT_NE(zustand, nullptr);
    const std::string gemerkt = std::string(zustand) + "/wireplumber/restore-stream";
    const auto liesGemerkt = [&] {
        std::ifstream datei(gemerkt);
        std::stringstream inhalt;
        inhalt << datei.rdbuf();
        return inhalt.str();
    };
    ASSERT_TRUE(test::waitUntil(
        [&] { return liesGemerkt().find(kopfhoerer) != std::string::npos; }, 20s,
        test::Sleep{200ms}))
        << liesGemerkt();

    auto tap = probe({"--praefix", meetingId, "--sekunden", lange});
    ASSERT_TRUE(warteAufZeile(*tap, tapZeile)) << tap->out() << tap->err();
    ASSERT_TRUE(warteAufVerbindung(meetingKnoten, "tessora.systemton."));
    beende(*tap);

    EXPECT_TRUE(warteAufVerbindung(meetingKnoten, kopfhoerer));
    erwarteNichtsUebrig();
    // WirePlumber writes its state file a moment after a change; let a late write land
    std::this_thread::sleep_for(3s);
    EXPECT_NE(liesGemerkt().find(kopfhoerer), std::string::npos) << liesGemerkt();
}

TEST_F(TapSession, CrashLeftoversAreSweptAtTheNextStart) {
    Lauf erster;
    ASSERT_NO_FATAL_FAILURE(tappeMeeting(erster));
    ASSERT_TRUE(erster.tap->kill());
    // the session manager brings the stream back to the speaker by itself
    const auto getoetet = std::chrono::steady_clock::now();
    ASSERT_TRUE(warteAufVerbindung(meetingKnoten, lautsprecher));
    // a generous bound on a loaded machine for what takes about a second
    EXPECT_LT(std::chrono::steady_clock::now() - getoetet, 10s);

    // a sink a hung instance left, made by hand
    ASSERT_EQ(fuehreAus({"pw-cli", "create-node", "adapter",
                         "{ factory.name = support.null-audio-sink node.name = "
                         "tessora.systemton.alt media.class = Audio/Sink object.linger = true }"})
                  .code,
              0);
    ASSERT_TRUE(test::waitUntil([] { return knotenId("tessora.systemton.alt").has_value(); }, 20s,
                                test::Sleep{100ms}));

    auto zweiter = probe({"--praefix", meetingId, "--sekunden", lange});
    ASSERT_TRUE(warteAufZeile(*zweiter, tapZeile)) << zweiter->out() << zweiter->err();
    const std::string log = zweiter->out();
    const auto umleitung = log.find("Systemton: Umleitung von ");
    EXPECT_NE(umleitung, std::string::npos) << log;
    if (umleitung != std::string::npos) {
        EXPECT_NE(log.find(" aufgehoben", umleitung), std::string::npos) << log;
    }
    EXPECT_NE(log.find("Systemton: übrig gebliebenes Gerät tessora.systemton.alt entfernt"),
              std::string::npos)
        << log;
    ASSERT_TRUE(warteAufVerbindung(meetingKnoten, "tessora.systemton."));
    beende(*zweiter);
    erwarteNichtsUebrig();
}

TEST_F(TapSession, NoMatchingProgramWaitsAndSaysSoOnce) {
    const std::string warte = "Systemton: kein passendes Programm mit Ton (org.none), warte";
    auto tap = probe({"--praefix", "org.none", "--sekunden", lange});
    ASSERT_TRUE(warteAufZeile(*tap, warte)) << tap->out() << tap->err();
    EXPECT_TRUE(warteAufZeile(*tap, "anzeige wartetAufProgramm\n")) << tap->out();

    for (int mal = 0; mal < 2; ++mal) {
        auto ander = anderesProgramm();
        ASSERT_TRUE(warteAufVerbindung(anderKnoten, lautsprecher)) << ander->err();
        ander->terminate();
        ASSERT_TRUE(test::waitUntil([] { return !knotenId(anderKnoten); }, 20s,
                                    test::Sleep{100ms}));
    }
    // the follower looks again at each change; give the last one a moment to be handled
    std::this_thread::sleep_for(2s);
    beende(*tap);
    EXPECT_EQ(zaehle(tap->out(), warte), 1u) << tap->out();
    EXPECT_EQ(zaehle(tap->out(), tapZeile), 0u) << tap->out();
}

}  // namespace
}  // namespace tessora::systemton::testing
