// The tap's PipeWire capture against the real daemon of a fresh session: it records what a sink
// plays (a 440 Hz tone on the test headphones) through a Verarbeiter into the two
// rings, negotiates interleaved 32-bit float stereo at 48 kHz, can be disconnected twice, and
// gives up on a sink that is not there instead of waiting for it. What is checked is the tone's
// energy in the rings, never how fast it came.
// Thread: the test's.

#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "NorvKamera/speech/SystemtonAufnahme.h"
#include "TapSitzung.h"
#include "WaitUntil.h"

namespace tessora::systemton::testing {
namespace {

using namespace std::chrono_literals;

// SPA_AUDIO_FORMAT_F32 on this little-endian machine: interleaved 32-bit float.
constexpr std::uint32_t spaF32 = 0x11b;
// A bound for a broken run on a loaded machine, not a measurement.
constexpr double frist = 20;

// Level of `frequenz` in dBFS (a full-scale sine gives 0), by Goertzel over all samples.
double pegelDb(const std::vector<float>& proben, double rate, double frequenz) {
    const double w = 2 * M_PI * frequenz / rate;
    const double k = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (const float x : proben) {
        const double s0 = x + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double leistung = s1 * s1 + s2 * s2 - k * s1 * s2;
    const double amplitude = 2 * std::sqrt(std::max(leistung, 0.0)) / double(proben.size());
    return 20 * std::log10(amplitude + 1e-12);
}

// What the ring holds, without its first quarter second (the resampler's run-in).
std::vector<float> inhalt(TonRing& ring, double rate) {
    ring.skip(std::int64_t(rate / 4));
    std::vector<float> proben(std::size_t(ring.available()));
    ring.read(proben.data(), std::int64_t(proben.size()), 0);
    return proben;
}

class AufnahmeSitzung : public TapSitzung {};

TEST_F(AufnahmeSitzung, RecordsWhatTheSinkPlaysIntoBothRings) {
    // The tone plays on the headphones, not on the default output: only a capture of the sink
    // it names hears it.
    auto spieler = starte({"pw-play", "--target", kopfhoerer, "-P",
                           "{ node.name = \"" + std::string(meetingKnoten) + "\" }", pfad("ton.wav")});
    ASSERT_TRUE(warteAufVerbindung(meetingKnoten, kopfhoerer));

    auto aufnahme = SystemtonAufnahme::pipeWire();
    ASSERT_EQ(aufnahme->verbinde(kopfhoerer), 0);
    const auto format = aufnahme->warteAufFormat(frist);
    ASSERT_TRUE(format) << format.error();
    EXPECT_EQ(format->spaFormat, spaF32);
    EXPECT_EQ(format->bits, 32u);
    EXPECT_TRUE(format->gleitkomma);
    EXPECT_EQ(format->rate, 48000u);
    EXPECT_EQ(format->kanaele, 2u);

    auto erkennung = std::make_shared<TonRing>(1 << 16);
    auto original = std::make_shared<TonRing>(1 << 18);
    auto verarbeiter =
        std::make_shared<SystemtonQuelle::Verarbeiter>(format->rate, erkennung, original);
    aufnahme->setzeVerarbeiter(verarbeiter);
    ASSERT_EQ(aufnahme->warteAufLauf(frist), 0);
    // A second and a half of sound, however long the machine takes to deliver it.
    ASSERT_TRUE(test::waitUntil([&] { return original->available() >= 72000; }, 30s,
                                test::Sleep{20ms}));
    aufnahme->trenne();
    aufnahme->trenne();

    EXPECT_GT(verarbeiter->framesBits().n.v.load(), 0);
    for (const auto& [ring, rate] : {std::pair{original.get(), 48000.0}, {erkennung.get(), 16000.0}}) {
        const auto proben = inhalt(*ring, rate);
        ASSERT_GT(proben.size(), rate / 2) << rate;
        // pw-play's tone is a -6 dBFS sine on both channels
        EXPECT_NEAR(pegelDb(proben, rate, 440), -6, 3) << rate;
        EXPECT_LT(pegelDb(proben, rate, 1000), -50) << rate;
    }
}

TEST_F(AufnahmeSitzung, DisconnectsTwiceAndBeforeConnecting) {
    auto aufnahme = SystemtonAufnahme::pipeWire();
    aufnahme->trenne();
    ASSERT_EQ(aufnahme->verbinde(lautsprecher), 0);
    ASSERT_TRUE(aufnahme->warteAufFormat(frist));
    aufnahme->trenne();
    aufnahme->trenne();
    EXPECT_FALSE(aufnahme->warteAufFormat(0.1));
    // and it connects again afterwards
    ASSERT_EQ(aufnahme->verbinde(lautsprecher), 0);
    EXPECT_TRUE(aufnahme->warteAufFormat(frist));
}

TEST_F(AufnahmeSitzung, AMissingSinkEndsTheWait) {
    auto aufnahme = SystemtonAufnahme::pipeWire();
    ASSERT_EQ(aufnahme->verbinde("tessora.systemton.nicht-da"), 0);
    const auto format = aufnahme->warteAufFormat(3);
    ASSERT_FALSE(format);
    EXPECT_LT(format.error(), 0);
    EXPECT_LT(aufnahme->warteAufLauf(0.5), 0);
    aufnahme->trenne();
}

}  // namespace
}  // namespace tessora::systemton::testing
