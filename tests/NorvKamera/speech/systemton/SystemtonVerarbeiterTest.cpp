// The tap's capture callback: how it mixes interleaved, separate and mono buffers, how it cuts
// long buffers into blocks, what it counts, and the rate it refuses. A reader on another thread
// shows the counters and rings are shared without a race (the thread-sanitizer build runs it).

#include <atomic>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "NorvKamera/speech/SystemtonQuelle.h"

namespace tessora {
namespace {

using Verarbeiter = SystemtonQuelle::Verarbeiter;

// Both rings are shared pointers because the Verarbeiter is handed them while the test keeps
// reading the same objects. Their size of 65536 is well above the roughly 5442 samples that the
// longest single-buffer test produces.
struct Ringe {
    std::shared_ptr<TonRing> erkennung = std::make_shared<TonRing>(1 << 16);
    std::shared_ptr<TonRing> original = std::make_shared<TonRing>(1 << 16);

    // Takes everything that is waiting at the moment of the call. The size is asked first and read
    // afterwards, so use it only once the writing side has stopped.
    std::vector<float> lies(TonRing& ring) const {
        std::vector<float> proben(std::size_t(ring.available()));
        ring.read(proben.data(), std::int64_t(proben.size()), 0);
        return proben;
    }
};

// Interleaved frames whose channel k carries werte[k] throughout.
std::vector<float> verschraenkt(std::size_t frames, const std::vector<float>& werte) {
    std::vector<float> daten;
    for (std::size_t i = 0; i < frames; ++i) daten.insert(daten.end(), werte.begin(), werte.end());
    return daten;
}

// The result only points into daten, so the vector must outlive every use of it. The size is in
// bytes: 480 frames of 4 channels are 1920 floats, or 7680 bytes. kanaele is passed on unchecked,
// which lets a case claim a wrong channel count.
Verarbeiter::Puffer puffer(const std::vector<float>& daten, std::uint32_t kanaele) {
    return {daten.data(), std::uint32_t(daten.size() * sizeof(float)), kanaele};
}

// A failing ASSERT leaves only this helper, and the calling test goes on. The check for emptiness
// is needed because the loop would otherwise pass without comparing a single sample.
void erwarteKonstant(const std::vector<float>& proben, float wert, float toleranz = 1e-6f) {
    ASSERT_FALSE(proben.empty());
    for (const float probe : proben) ASSERT_NEAR(probe, wert, toleranz);
}

struct MischFall {
    const char* name;
    std::vector<std::vector<float>> kanalWerte;  // one entry per buffer: its channels' values
    // This is the claimed count, which may differ from the number of values in a buffer, as in the
    // cases claiming 0 and 2 for one channel.
    std::uint32_t kanaeleProPuffer;
    float mono;
};

class VerarbeiterMischt : public ::testing::TestWithParam<MischFall> {};

// With channels 1, 2, 7 and 9 the mix is (1 + 2) / 2 = 1.5. Averaging all four would give 4.75, so
// the later channels cannot slip in unnoticed.
TEST_P(VerarbeiterMischt, AveragesTheFirstTwoChannelsOnly) {
    const MischFall& fall = GetParam();
    Ringe ringe;
    Verarbeiter verarbeiter(48000, ringe.erkennung, ringe.original);
    constexpr std::size_t frames = 480;
    std::vector<std::vector<float>> daten;
    std::vector<Verarbeiter::Puffer> puffers;
    for (const auto& werte : fall.kanalWerte) daten.push_back(verschraenkt(frames, werte));
    // The buffers borrow their samples from daten, which therefore stays alive and unchanged until
    // the callback has run.
    for (const auto& d : daten) puffers.push_back(puffer(d, fall.kanaeleProPuffer));

    verarbeiter.verarbeite(puffers.data(), puffers.size());

    // The counter takes frames, not samples: 480 whether the frame has one channel or four.
    EXPECT_EQ(verarbeiter.framesBits().n.v.load(), std::int64_t(frames));
    const auto original = ringe.lies(*ringe.original);
    // Input and original ring both run at 48 kHz, so the count must be exact and the level may be
    // held to the tight default tolerance.
    EXPECT_EQ(original.size(), frames);
    erwarteKonstant(original, fall.mono);
    // The 16 kHz low-pass starts from silence: its second half has settled on the level.
    const auto erkennung = ringe.lies(*ringe.erkennung);
    // 480 frames at 48 kHz become 160 at 16 kHz; the resampler may be off by up to two samples at
    // the edges.
    EXPECT_NEAR(double(erkennung.size()), frames / 3.0, 2);
    erwarteKonstant({erkennung.begin() + std::ptrdiff_t(erkennung.size() / 2), erkennung.end()},
                    fall.mono, 1e-3f);
    // The peak is stored as the bit pattern of a float inside a wider integer, hence the narrowing
    // before the cast. It belongs to the mix, not to the inputs: stereo 0.25 and -0.75 mix to
    // -0.25 and give a peak of 0.25, not 0.75.
    const auto spitze = std::bit_cast<float>(std::uint32_t(verarbeiter.framesBits().p.v.load()));
    EXPECT_NEAR(spitze, std::fabs(fall.mono), 1e-6f);
}

INSTANTIATE_TEST_SUITE_P(
    Faelle, VerarbeiterMischt,
    ::testing::Values(MischFall{"fourInterleaved", {{1.0f, 2.0f, 7.0f, 9.0f}}, 4, 1.5f},
                      MischFall{"stereo", {{0.25f, -0.75f}}, 2, -0.25f},
                      MischFall{"mono", {{0.3f}}, 1, 0.3f},
                      // a buffer that names no channels still carries one
                      MischFall{"zeroChannelsIsMono", {{0.3f}}, 0, 0.3f},
                      // separate buffers: one channel each, whatever they claim; the third is left out
                      MischFall{"threeSeparate", {{0.2f}, {-0.6f}, {5.0f}}, 2, -0.2f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VerarbeiterTest, NothingUsableDoesNothing) {
    Ringe ringe;
    Verarbeiter verarbeiter(48000, ringe.erkennung, ringe.original);
    // One float is 4 bytes, while a stereo frame needs 8, so the number of whole frames comes out
    // as zero.
    const std::vector<float> halb{0.5f};  // half a stereo frame
    const Verarbeiter::Puffer zuKurz = puffer(halb, 2);
    // The size claims 512 stereo frames, so only a check of the pointer keeps the callback from
    // reading through null.
    const Verarbeiter::Puffer leer{nullptr, 4096, 2};
    verarbeiter.verarbeite(&zuKurz, 1);
    verarbeiter.verarbeite(&leer, 1);
    verarbeiter.verarbeite(nullptr, 0);
    verarbeiter.verarbeite(&zuKurz, 0);
    EXPECT_EQ(verarbeiter.framesBits().n.v.load(), 0);
    EXPECT_EQ(verarbeiter.framesBits().p.v.load(), 0);
    EXPECT_EQ(ringe.erkennung->available(), 0);
    EXPECT_EQ(ringe.original->available(), 0);
}

// Of 300 left and 200 right frames only 200 exist in both channels, and both the counter and the
// ring must show that smaller number.
TEST(VerarbeiterTest, SeparateChannelsStopWhereTheShorterEnds) {
    Ringe ringe;
    Verarbeiter verarbeiter(48000, ringe.erkennung, ringe.original);
    const std::vector<float> links(300, 0.5f), rechts(200, 0.5f);
    const Verarbeiter::Puffer beide[] = {puffer(links, 1), puffer(rechts, 1)};
    verarbeiter.verarbeite(beide, 2);
    EXPECT_EQ(verarbeiter.framesBits().n.v.load(), 200);
    EXPECT_EQ(ringe.original->available(), 200);
}

TEST(VerarbeiterTest, LongBuffersGoThroughInBlocksWithoutSeams) {
    // 44.1 kHz, 5000 frames: four full blocks and a short one, each resampled in turn.
    Ringe ringe;
    Verarbeiter verarbeiter(44100, ringe.erkennung, ringe.original);
    constexpr std::size_t frames = 5000;
    std::vector<float> stereo;
    for (std::size_t i = 0; i < frames; ++i) {
        // Both channels get the same value, so averaging them leaves the sine unchanged and any
        // step found later comes from the block handling.
        const auto wert = float(0.5 * std::sin(2 * M_PI * 440 * double(i) / 44100));
        stereo.push_back(wert);
        stereo.push_back(wert);
    }
    const Verarbeiter::Puffer eins = puffer(stereo, 2);
    verarbeiter.verarbeite(&eins, 1);

    // Frames are counted at the input rate: 5000 here, although the original ring receives about
    // 5442 samples and the recognition ring about 1814.
    EXPECT_EQ(verarbeiter.framesBits().n.v.load(), std::int64_t(frames));
    const auto original = ringe.lies(*ringe.original);
    const auto erkennung = ringe.lies(*ringe.erkennung);
    EXPECT_NEAR(double(original.size()), frames * 48000.0 / 44100, 4);
    EXPECT_NEAR(double(erkennung.size()), frames * 16000.0 / 44100, 4);
    // The 48 kHz copy is the same sine: no jump where one block ends and the next begins
    // (one sample of a 440 Hz sine at 0.5 moves at most 0.029).
    for (std::size_t i = 1; i < original.size(); ++i)
        ASSERT_LT(std::fabs(original[i] - original[i - 1]), 0.035f) << i;
}

// A null original ring is a permitted setup. Recognition must still get its third of the 960
// frames, about 320 samples.
TEST(VerarbeiterTest, WithoutOriginalRingOnlyRecognitionIsFed) {
    Ringe ringe;
    Verarbeiter verarbeiter(48000, ringe.erkennung, nullptr);
    const auto daten = verschraenkt(960, {0.1f, 0.1f});
    const Verarbeiter::Puffer eins = puffer(daten, 2);
    verarbeiter.verarbeite(&eins, 1);
    EXPECT_NEAR(double(ringe.erkennung->available()), 320, 2);
}

TEST(VerarbeiterTest, PeakBitsOnlyGrowUntilTheReaderTakesThem) {
    Ringe ringe;
    Verarbeiter verarbeiter(48000, ringe.erkennung, ringe.original);
    // The sample vector lives only for one call, so the callback must be done with the data when
    // it returns.
    const auto zyklus = [&](float wert) {
        const auto daten = verschraenkt(64, {wert, wert});
        const Verarbeiter::Puffer eins = puffer(daten, 2);
        verarbeiter.verarbeite(&eins, 1);
    };
    // Going through the unsigned 32-bit type keeps the upper half zero. For non-negative floats,
    // the order of these integers is the order of the values, so a larger pattern means a louder
    // peak.
    const auto bits = [](float wert) { return std::int64_t(std::bit_cast<std::uint32_t>(wert)); };
    auto& zaehler = verarbeiter.framesBits();

    zyklus(-0.5f);
    zyklus(0.25f);
    // The quieter second cycle must not lower the peak that -0.5 left as 0.5.
    EXPECT_EQ(zaehler.p.v.load(), bits(0.5f));
    // exchange hands over the 64 + 64 frames and resets the counter in one step, as a reader
    // would.
    EXPECT_EQ(zaehler.n.v.exchange(0), 128);
    EXPECT_EQ(zaehler.p.v.exchange(0), bits(0.5f));
    zyklus(0.25f);
    EXPECT_EQ(zaehler.n.v.load(), 64);
    // After the reset the same 0.25 that was ignored before becomes the new peak.
    EXPECT_EQ(zaehler.p.v.load(), bits(0.25f));
}

TEST(VerarbeiterTest, RefusesARateTheResamplerCannotConvert) {
    Ringe ringe;
    EXPECT_THROW(Verarbeiter(0, ringe.erkennung, ringe.original), std::invalid_argument);
    // NaN needs its own case because every ordering comparison with it is false, so a plain test
    // for a rate of zero or less would let it pass.
    EXPECT_THROW(Verarbeiter(std::nan(""), ringe.erkennung, nullptr), std::invalid_argument);
}

TEST(VerarbeiterTest, ReaderOnAnotherThreadLosesNoFrame) {
    Ringe ringe;
    Verarbeiter verarbeiter(48000, ringe.erkennung, ringe.original);
    // 400 cycles of 256 frames make 102400, more than the 65536 given as the ring's size, so
    // samples may be dropped if the reader falls behind.
    constexpr int zyklen = 400;
    constexpr std::int64_t frames = 256;
    std::atomic<bool> fertig{false};
    std::thread echtzeit([&] {
        const auto daten = verschraenkt(frames, {0.5f, 0.5f});
        const Verarbeiter::Puffer eins = puffer(daten, 2);
        for (int i = 0; i < zyklen; ++i) verarbeiter.verarbeite(&eins, 1);
        // Set only after the last cycle, so the polling loop cannot end while frames are still
        // being produced.
        fertig = true;
    });
    std::int64_t gezaehlt = 0;
    std::int64_t gelesen = 0;
    std::vector<float> ziel(4096);
    auto holen = [&] {
        // Taking and zeroing must be one atomic step; with a load followed by a store, frames
        // added in between would vanish from the sum.
        gezaehlt += verarbeiter.framesBits().n.v.exchange(0);
        verarbeiter.framesBits().p.v.exchange(0);
        gelesen += ringe.original->read(ziel.data(), std::int64_t(ziel.size()), 0);
        // Nobody checks this ring's content here; skipping just keeps it from filling up.
        ringe.erkennung->skip(4096);
    };
    while (!fertig) holen();
    echtzeit.join();
    // Runs at least once, because the counter can still hold frames when the ring is already
    // empty, and repeats because one call reads at most 4096 samples.
    do holen();
    while (ringe.original->available() > 0);
    EXPECT_EQ(gezaehlt, zyklen * frames);
    // At 48 kHz each frame yields one sample, so samples read plus samples dropped must add up to
    // the frames fed in.
    EXPECT_EQ(gelesen + ringe.original->dropped(), zyklen * frames);
}

}  // namespace
}  // namespace tessora
