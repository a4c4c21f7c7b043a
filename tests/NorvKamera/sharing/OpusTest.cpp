// Opus segments: every sample comes back, aligned, and the decoder's counters hold.

#include <cmath>
#include <numbers>
#include <vector>

#include <opus/opus.h>

#include <gtest/gtest.h>

#include "NorvKamera/sharing/OpusDekodierer.h"
#include "NorvKamera/sharing/OpusKodierer.h"

namespace tessora {
namespace {

// A tone at the 48 kHz the codec tests run at. The default level of 0.5 leaves room below full
// scale; at 440 Hz one period is about 109 samples.
std::vector<float> sinus(std::size_t n, double hz = 440, double pegel = 0.5) {
    std::vector<float> s(n);
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<float>(pegel * std::sin(2 * std::numbers::pi * hz * double(i) / 48000));
    return s;
}

// Encodes and decodes one segment. A missing codec is recorded as a failure and gives an empty
// result, so the caller's size check fails instead of a null pointer being used.
std::vector<float> rundreise(const std::vector<float>& ein) {
    auto k = OpusKodierer::erzeuge();
    auto d = OpusDekodierer::erzeuge();
    EXPECT_TRUE(k && d);
    std::vector<float> aus;
    if (!k || !d) return aus;
    // Announces the true length before the first packet. The packets carry padding, and this count
    // is how the decoder knows where to stop.
    d->neuesStueck(static_cast<std::int64_t>(ein.size()));
    for (const auto& p : k->kodiere(ein)) d->dekodiere(p, aus);
    return aus;
}

TEST(OpusTest, TheFrontCutRestsOnTheEncodersLookahead) {
    auto k = OpusKodierer::erzeuge();
    ASSERT_TRUE(k);
    // 312 samples at 48 kHz are 6.5 ms. The other tests' sizes rest on this number.
    EXPECT_EQ(k->lookahead(), 312);
}

// libopus keeps its look-ahead back; without padding every segment lost its last 6.5 ms.
TEST(OpusTest, EverySegmentComesBackWithAllItsSamples) {
    // The sizes sit at the edges: around the look-ahead of 312, at 648, which with 312 fills
    // exactly one frame of 960, and around the frame itself.
    for (std::size_t n : {1u, 311u, 312u, 648u, 959u, 960u, 961u, 48000u}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(rundreise(sinus(n)).size(), n);
    }
}

TEST(OpusTest, EncodingNothingGivesNoPackets) {
    auto k = OpusKodierer::erzeuge();
    ASSERT_TRUE(k);
    EXPECT_TRUE(k->kodiere({}).empty());
    EXPECT_EQ(k->kodiere(sinus(960)).size(), 2u);  // (960 + 312) / 960 rounded up
    EXPECT_EQ(k->kodiere(sinus(648)).size(), 1u);
}

TEST(OpusTest, TheDecodedSegmentIsAlignedAtLagZero) {
    const std::size_t n = 24000;
    std::vector<float> sweep(n);
    double phase = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Across the whole band: a narrow one sees the codec's phase shifts, not its delay.
        const double hz = 100 + 15000 * double(i) / double(n);
        // Adds up the phase step by step, because the frequency changes with each sample.
        phase += 2 * std::numbers::pi * hz / 48000;
        sweep[i] = static_cast<float>(0.5 * std::sin(phase));
    }
    const auto aus = rundreise(sweep);
    ASSERT_EQ(aus.size(), n);
    int besterLag = 0;
    double bester = -1e300;
    // Looks beyond 312 on both sides, so a front cut that is missing or made twice would show as a
    // peak of its own.
    for (int lag = -400; lag <= 400; ++lag) {
        double summe = 0;
        // The margin of 500 is wider than the largest lag, so the shifted index stays between 100
        // and 23899 of the 24000 samples.
        for (std::size_t i = 500; i + 500 < n; ++i) {
            summe += double(sweep[i]) * double(aus[static_cast<std::size_t>(static_cast<long>(i) + lag)]);
        }
        if (summe > bester) bester = summe, besterLag = lag;
    }
    EXPECT_EQ(besterLag, 0);
}

TEST(OpusTest, TheDecoderStopsAtTheAnnouncedCount) {
    auto k = OpusKodierer::erzeuge();
    auto d = OpusDekodierer::erzeuge();
    ASSERT_TRUE(k && d);
    const auto pakete = k->kodiere(sinus(4800));
    std::vector<float> aus;
    // Fewer than were encoded: the first packet gives 960 - 312 = 648 samples, the second the
    // remaining 352, and later ones nothing.
    d->neuesStueck(1000);
    for (const auto& p : pakete) d->dekodiere(p, aus);
    EXPECT_EQ(aus.size(), 1000u);
    EXPECT_EQ(d->rest(), 0);
    d->dekodiere(pakete.front(), aus);
    EXPECT_EQ(aus.size(), 1000u);
}

TEST(OpusTest, AnEmptyPacketChangesNothing) {
    auto d = OpusDekodierer::erzeuge();
    ASSERT_TRUE(d);
    d->neuesStueck(500);
    std::vector<float> aus;
    d->dekodiere({}, aus);
    EXPECT_TRUE(aus.empty());
    // An empty packet does not count as the first, so the front cut stays due for the next one.
    EXPECT_EQ(d->abschneiden(), 312);
    EXPECT_EQ(d->rest(), 500);
    EXPECT_TRUE(d->erstesPaket());
}

TEST(OpusTest, AShortFirstPacketReducesTheFrontCut) {
    // A 10 ms packet decodes to 480 frames, 480 fewer than a full one.
    int fehler = 0;
    OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &fehler);
    ASSERT_EQ(fehler, OPUS_OK);
    const auto s = sinus(480);
    unsigned char buf[1500];
    const int len = opus_encode_float(enc, s.data(), 480, buf, sizeof buf);
    // Released before the assertion below, which may leave the test early.
    opus_encoder_destroy(enc);
    ASSERT_GT(len, 0);
    auto d = OpusDekodierer::erzeuge();
    d->neuesStueck(1000);
    std::vector<float> aus;
    d->dekodiere(base::ByteView(buf, static_cast<std::size_t>(len)), aus);
    // 312 - 480 would be negative, so the cut ends at 0 and all 480 samples stay.
    EXPECT_EQ(d->abschneiden(), 0);
    EXPECT_EQ(aus.size(), 480u);
    EXPECT_FALSE(d->erstesPaket());
}

TEST(OpusTest, GarbageAppendsNothing) {
    auto d = OpusDekodierer::erzeuge();
    d->neuesStueck(1000);
    std::vector<float> aus;
    const base::Bytes muell(3, 0xFF);
    d->dekodiere(muell, aus);
    EXPECT_TRUE(aus.empty());
    // A packet that does not decode uses up none of the announced samples.
    EXPECT_EQ(d->rest(), 1000);
}

}  // namespace
}  // namespace tessora
