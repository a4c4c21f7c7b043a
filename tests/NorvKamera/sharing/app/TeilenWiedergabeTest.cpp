// The listen-in playback over a fake output and a fake tap: levels, restarts, the voice ring's
// reset, the look-ahead and a failed start.

#include "NorvKamera/sharing/TeilenWiedergabe.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NorvKamera/interpreter/HoerAusgabe.h"
#include "NorvKamera/sharing/TonRing.h"

namespace tessora {
namespace {

// Counts what runs; a tap that never starts anything.
struct Zaehlwerk {
    // Rises when the fake output starts and falls when its stop function runs, while
    // ausgabenGestartet never falls. Together they show whether a restart released the earlier
    // output.
    int ausgabenLaufen = 0;
    int ausgabenGestartet = 0;
    int quellenLeben = 0;
    // One copy per tap requested, kept after that tap is gone, so an empty list proves that no tap
    // was ever asked for.
    std::vector<SystemtonQuelle::Einstellung> einstellungen;
    bool scheitern = false;
    std::shared_ptr<VoiceOverMischer> mischer;
    // Borrowed from the playback under test: both pointers are good only while that
    // TeilenWiedergabe lives, whereas mischer shares ownership.
    TonRing* original = nullptr;
    TonRing* stimme = nullptr;
};

class FakeQuelle final : public SystemtonAbgriff {
public:
    FakeQuelle(Zaehlwerk& z, SystemtonQuelle::Einstellung e) : m_z(z), m_e(std::move(e)) {
        ++m_z.quellenLeben;
    }
    ~FakeQuelle() override { --m_z.quellenLeben; }
    const std::vector<std::string>& praefixe() const override { return m_e.praefixe; }
    bool stumm() const override { return m_e.stumm; }
    std::vector<Prozess> prozesse() const override { return {}; }
    // This is a successful result holding false, not an error, so the caller has no failure to
    // handle.
    base::Expected<bool, ZudadavizerFehler> starte() override { return false; }
    void stoppe() override {}
    std::vector<std::int32_t> passendePids() override { return {}; }
    Zaehler zaehlerAbholen() override { return {}; }
    bool laeuft() const override { return false; }

private:
    Zaehlwerk& m_z;
    SystemtonQuelle::Einstellung m_e;
};

// The lambdas and each FakeQuelle keep a reference to z, and stopping still writes to it. Declare
// the Zaehlwerk before the TeilenWiedergabe so that it is destroyed last.
TeilenWiedergabe::Dienste fakes(Zaehlwerk& z) {
    TeilenWiedergabe::Dienste d;
    d.ausgabe = [&z](const TeilenWiedergabe::Teile& teile)
        -> base::Expected<std::function<void()>, ZudadavizerFehler> {
        // Checked before anything is counted or stored, so a refused start leaves the record as it
        // was.
        if (z.scheitern) {
            return base::unexpected(ZudadavizerFehler::coreAudio("Hörausgabe verbinden", -111));
        }
        ++z.ausgabenLaufen;
        ++z.ausgabenGestartet;
        z.mischer = teile.mischer;
        z.original = &teile.original;
        z.stimme = &teile.stimme;
        return std::function<void()>([&z] { --z.ausgabenLaufen; });
    };
    d.quelle = [&z](SystemtonQuelle::Einstellung e) -> std::shared_ptr<SystemtonAbgriff> {
        // The copy has to be taken before the move below empties e.
        z.einstellungen.push_back(e);
        return std::make_shared<FakeQuelle>(z, std::move(e));
    };
    d.folger = [](std::shared_ptr<SystemtonAbgriff>) { return std::shared_ptr<SystemtonFolger>(); };
    return d;
}

TEST(TeilenWiedergabeTest, LevelsAreCappedAtZeroAndMinus40IsSilent) {
    struct Fall {
        double originalDB;
        double stimmeDB;
        float original;
        float stimme;
    };
    // Gain is 10^(dB/20), capped at 1: -6 dB gives 10^-0.3, about 0.501, and +6 dB gives 1. An
    // original at -40 dB or below gets 10^-4.8 (-96 dB), which is tiny but not zero.
    const std::vector<Fall> faelle = {
        {-40, 0, 1.584893192461114e-5f, 1.0f},
        {-39, 6, static_cast<float>(std::pow(10.0, -39 / 20.0)), 1.0f},
        {-20, -6, static_cast<float>(std::pow(10.0, -1.0)), static_cast<float>(std::pow(10.0, -0.3))},
        {3, 0, 1.0f, 1.0f},
        {-80, -12, 1.584893192461114e-5f, static_cast<float>(std::pow(10.0, -0.6))},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.originalDB);
        TeilenWiedergabe w;
        w.setzePegel(f.originalDB, f.stimmeDB);
        EXPECT_EQ(w.originalPegel(), f.original);
        EXPECT_EQ(w.stimmePegel(), f.stimme);
    }
}

TEST(TeilenWiedergabeTest, StartsWithTheRingsAndMixerOfTheListenInPlayback) {
    Zaehlwerk z;
    TeilenWiedergabe w(fakes(z));
    // The default before any setzePegel: 0.1 is -20 dB.
    EXPECT_EQ(w.originalPegel(), 0.1f);
    EXPECT_EQ(w.stimmePegel(), 1.0f);
    EXPECT_EQ(w.ring().capacity(), 8388608);
    ASSERT_TRUE(w.start({"us.zoom", "com.microsoft.teams"}));
    ASSERT_TRUE(z.mischer);
    EXPECT_EQ(z.mischer->rate(), 48000);
    // Steps per frame: at 48000 frames a second, a full change of 1 takes 19200 frames (0.4 s)
    // down and 38400 (0.8 s) up. The hold of 144000 frames is 3 s.
    EXPECT_FLOAT_EQ(z.mischer->downRate(), 1.0f / 19200);
    EXPECT_FLOAT_EQ(z.mischer->upRate(), 1.0f / 38400);
    EXPECT_EQ(z.mischer->hold(), 144000);
    EXPECT_EQ(z.mischer->beitragEnde(), 144000);
    EXPECT_FLOAT_EQ(z.mischer->voiceGain(), 1.0f);
    // Identity matters here, not equal contents: the output must read the very ring that the
    // listener writes into.
    EXPECT_EQ(z.stimme, &w.ring());
    EXPECT_EQ(z.original, w.original().get());
    EXPECT_EQ(z.original->capacity(), 131072);
    ASSERT_EQ(z.einstellungen.size(), 1u);
    const auto& e = z.einstellungen[0];
    EXPECT_EQ(e.praefixe, (std::vector<std::string>{"us.zoom", "com.microsoft.teams"}));
    EXPECT_TRUE(e.stumm);
    // The tap must fill the same ring that the output was given as its original.
    EXPECT_EQ(e.original, w.original());
    ASSERT_TRUE(e.erkennung);
    EXPECT_EQ(e.erkennung->capacity(), 16384);
    // True although the fake tap reports that it is not running, so the playback's state does not
    // depend on the tap.
    EXPECT_TRUE(w.laeuft());
}

TEST(TeilenWiedergabeTest, StartingTwiceLeavesOneOutputAndOneTap) {
    Zaehlwerk z;
    TeilenWiedergabe w(fakes(z));
    ASSERT_TRUE(w.start({"a"}));
    ASSERT_TRUE(w.start({"b"}));
    EXPECT_EQ(z.ausgabenGestartet, 2);
    EXPECT_EQ(z.ausgabenLaufen, 1);
    EXPECT_EQ(z.quellenLeben, 1);
    w.stop();
    // A repeated stop must do nothing; running the output's stop function again would take
    // ausgabenLaufen to -1.
    w.stop();
    EXPECT_EQ(z.ausgabenLaufen, 0);
    EXPECT_EQ(z.quellenLeben, 0);
    EXPECT_FALSE(w.laeuft());
}

TEST(TeilenWiedergabeTest, SamplesLeftInTheRingBeforeStartAreNotPlayed) {
    Zaehlwerk z;
    TeilenWiedergabe w(fakes(z));
    std::vector<float> alt(1000, 0.7f);
    // The ring exists from construction, so it can be filled before any start.
    w.ring().write(alt.data(), 1000);
    ASSERT_TRUE(w.start({}));
    EXPECT_EQ(w.ring().available(), 0);
}

// With no meeting program running the original stays empty: the render fills silence and
// the voice plays alone, at its level.
TEST(TeilenWiedergabeTest, WithoutAMeetingProgramTheVoicePlaysAlone) {
    Zaehlwerk z;
    TeilenWiedergabe w(fakes(z));
    ASSERT_TRUE(w.start({"nicht.da"}));
    std::vector<float> stimme(512, 0.25f);
    w.ring().write(stimme.data(), 512);
    // Prefilled with a value the mix cannot give, so a sample that the render leaves untouched
    // fails the check.
    std::vector<float> aus(512, 9.0f);
    float* ebenen[] = {aus.data()};
    HoerAusgabe::rendere(
        HoerAusgabe::Bindung{.originalHoerbar = true,
                             .originalRing = *z.original,
                             .maxRueckstand = HoerAusgabe::maxRueckstand,
                             .mischer = *z.mischer,
                             .stimmRing = *z.stimme},
        ebenen, 512, 200.0);
    for (const float s : aus) EXPECT_FLOAT_EQ(s, 0.25f);
}

TEST(TeilenWiedergabeTest, StopCancelsTheLookAhead) {
    Zaehlwerk z;
    TeilenWiedergabe w(fakes(z));
    ASSERT_TRUE(w.start({}));
    w.setzeVorab(1234.5);
    EXPECT_EQ(w.vorab(), 1234.5);
    w.stop();
    // Checked here and again after the restart, so the old value can neither survive stop nor come
    // back with start.
    EXPECT_EQ(w.vorab(), 0);
    ASSERT_TRUE(w.start({}));
    EXPECT_EQ(w.vorab(), 0);
}

// An output that does not start keeps nothing of the attempt: no tap is made, and the ring
// stays the listener's target.
TEST(TeilenWiedergabeTest, AFailedStartKeepsNothing) {
    Zaehlwerk z;
    z.scheitern = true;
    TeilenWiedergabe w(fakes(z));
    const auto ergebnis = w.start({"a"});
    ASSERT_FALSE(ergebnis);
    // The output's own status comes through unchanged.
    EXPECT_EQ(ergebnis.error().status, -111);
    EXPECT_TRUE(z.einstellungen.empty());
    EXPECT_FALSE(w.laeuft());
    EXPECT_EQ(w.quelle(), nullptr);
    EXPECT_EQ(w.mischer(), nullptr);
    std::vector<float> s(10, 0.1f);
    EXPECT_EQ(w.ring().write(s.data(), 10), 10);
}

}  // namespace
}  // namespace tessora
