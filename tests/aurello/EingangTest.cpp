/*
 * Checks how Eingang turns raw bytes into samples, 10 ms frames with a level and a voice decision,
 * and anchors for arrival times, and how it finds pauses and forgets old audio. Signals go in
 * through Zufuhr or nimm, which drops bytes until setzeBereit was called; the pause, count and
 * arrival tests fill the lists directly instead. The state is shared with a reader thread in real
 * use, hence the lock on sperre around many of the reads.
 */
#include "aurello/Eingang.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <thread>
#include <vector>

#include "aurello/Strom.h"
#include "helper-line/HelperLine.h"

namespace aurello {
namespace {

using test::Strom;
using test::Zufuhr;

// Takes sperre itself, so call it only where the lock is not held; tests that already hold it call
// lauteFrames directly. The range is in seconds.
std::int64_t lauteIn(Eingang& e, double von, double bis) {
    std::lock_guard lock(e.sperre);
    return e.lauteFrames(von, bis);
}

TEST(Eingang, FrameZeroIsNeverVoicedAndZerosNever) {
    Strom laut;
    laut.stimme(0.01, 0.5f);
    Eingang e;
    Zufuhr(e, laut).alles();
    {
        std::lock_guard lock(e.sperre);
        ASSERT_EQ(e.frames(), 1);
        EXPECT_FALSE(e.laut[0]) << "its window holds only itself";
        // With one frame the threshold is 6 above that frame's own level, so the frame cannot
        // reach it however loud it is.
        EXPECT_EQ(e.schwelle, e.pegel[0] + 6.0f);
    }

    Strom nullen;
    nullen.nullen(3.0);
    Eingang n;
    Zufuhr(n, nullen).alles();
    std::lock_guard lock(n.sperre);
    EXPECT_EQ(n.frames(), 300);
    for (float pegel : n.pegel) ASSERT_FLOAT_EQ(pegel, -120.0f);
    // 6 above the level would be -114, but the threshold does not sink below -65 here; that keeps
    // digital silence and faint noise from counting as voice.
    EXPECT_EQ(n.schwelle, -65.0f);
    EXPECT_EQ(n.lauteFrames(0, 3), 0);
}

TEST(Eingang, SpeechIsVoicedAndSilenceIsNot) {
    Strom strom;
    strom.stille(1.0).stimme(8.0).stille(1.0);
    Eingang e;
    Zufuhr(e, strom).alles();
    EXPECT_EQ(lauteIn(e, 0.0, 1.0), 0);
    EXPECT_EQ(lauteIn(e, 1.0, 2.0), 100) << "with silence in the window soft parts count too";
    // A syllable lasts 250 ms, so one second holds four, with 20 loud frames each: 4 × 20 = 80. By
    // 8.0 s the opening silence has left the 6 s window and no longer pulls the threshold down.
    EXPECT_EQ(lauteIn(e, 8.0, 9.0), 80) << "6 s of speech later only the loud 200 ms of 250";
    EXPECT_EQ(lauteIn(e, 9.0, 10.0), 0);
}

// Guards the fault where one NaN sample made its frame's level NaN, broke the threshold's
// sort and, once the NaN sorted to the top, kept every frame unvoiced for about 6 s.
TEST(Eingang, SpeechAfterANanSampleIsVoiced) {
    for (const float schlecht : {std::numeric_limits<float>::quiet_NaN(),
                                 -std::numeric_limits<float>::quiet_NaN()}) {
        Strom strom;
        // The first bad sample has index 16000 and so opens frame 100 at 160 samples a frame. The
        // second has index 48001 and falls into frame 300, after two seconds of speech.
        strom.stille(1.0).wert(schlecht).stimme(2.0).wert(schlecht).stimme(1.0).stille(0.5);
        Eingang e;
        Zufuhr(e, strom).alles();
        std::lock_guard lock(e.sperre);
        EXPECT_TRUE(std::isfinite(e.schwelle));
        for (float pegel : e.pegel) ASSERT_FALSE(std::isnan(pegel));
        EXPECT_FLOAT_EQ(e.pegel[100], -120.0f) << "the frame with the NaN is digital silence";
        EXPECT_GE(e.lauteFrames(1.0, 3.0), 150);
        EXPECT_GE(e.lauteFrames(3.0, 4.0), 75);
    }
}

TEST(Eingang, ChunksBuildSamplesAcrossTheirEdges) {
    const float a = 0.25f, b = -1.5f;
    unsigned char bytes[8];
    std::memcpy(bytes, &a, 4);
    std::memcpy(bytes + 4, &b, 4);

    Eingang e;
    e.nimm({bytes, 8}, 1.0);
    EXPECT_TRUE(e.ton.empty()) << "bytes read before ready are lost";
    EXPECT_TRUE(e.anker.empty());

    e.setzeBereit();
    // Six bytes are one sample and half of the next; the two left over wait in rest until the next
    // chunk completes them.
    e.nimm({bytes, 6}, 2.0);
    EXPECT_EQ(e.ton, std::vector<float>({a}));
    EXPECT_EQ(e.rest.size(), 2u);
    e.nimm({bytes + 6, 2}, 3.0);
    EXPECT_EQ(e.ton, std::vector<float>({a, b}));
    EXPECT_TRUE(e.rest.empty());
    e.nimm({bytes, 3}, 4.0);
    e.nimm({bytes + 3, 0}, 4.5);
    e.nimm({bytes + 3, 2}, 5.0);
    EXPECT_EQ(e.ton, std::vector<float>({a, b, a})) << "3, 0 and 2 bytes: one sample, one byte left";
    EXPECT_EQ(e.rest.size(), 1u);
    using Anker = std::pair<std::int64_t, double>;
    // An anchor pairs the number of samples received so far with the arrival time of the chunk
    // that brought the last of them. The chunks at 4.0 and 4.5 complete no sample and so leave no
    // anchor.
    EXPECT_EQ(e.anker, (std::vector<Anker>{{1, 2.0}, {2, 3.0}, {3, 5.0}}));
    EXPECT_EQ(e.basis, 0);
}

TEST(Eingang, AnchorListIsPrunedAtTwentyThousand) {
    Eingang e;
    e.setzeBereit();
    const unsigned char vier[4] = {};
    for (int i = 0; i < 20000; ++i) e.nimm({vier, 4}, i);
    EXPECT_EQ(e.anker.size(), 20000u);
    // Anchor number 20001 makes the list drop its oldest 10000. The counts 1 to 10000 go, so the
    // front is 10001 and the newest entry stays.
    e.nimm({vier, 4}, 20000);
    ASSERT_EQ(e.anker.size(), 10001u);
    EXPECT_EQ(e.anker.front().first, 10001);
    EXPECT_EQ(e.anker.back(), (std::pair<std::int64_t, double>{20001, 20000.0}));
}

TEST(Eingang, PauseSearch) {
    struct Fall {
        const char* name;
        std::vector<std::pair<int, bool>> laeufe;  // runs of voice decisions from frame 0
        // mindestens is a number of frames, von and bis are seconds, and the result is the second
        // at which the unvoiced run begins.
        double mindestens, von, bis;
        std::optional<double> pause;
    };
    // In "the first long run after voice" the unvoiced run at frame 10 has only 20 frames, and the
    // one at frame 40 has 60, so the answer is 0.4. With mindestens 0 a run of no length is
    // enough, so the frame right after voiced frame 0 is the answer: 0.01.
    const std::vector<Fall> faelle = {
        {"voice then a long pause", {{100, true}, {200, false}}, 50, 0, 3, 1.0},
        {"all unvoiced", {{300, false}}, 50, 0, 3, std::nullopt},
        {"a run reaching the range's end counts", {{100, true}, {50, false}}, 50, 0, 1.5, 1.0},
        {"one frame short", {{100, true}, {49, false}}, 50, 0, 1.49, std::nullopt},
        {"the first long run after voice", {{10, true}, {20, false}, {10, true}, {60, false},
                                           {5, true}, {80, false}}, 50, 0, 2, 0.4},
        // the run began before the range: only its frames inside and after a voiced one count
        {"run starting before the range", {{100, true}, {100, false}, {10, true}, {60, false}},
         50, 1.5, 3.0, 2.1},
        {"unvoiced before the first voiced frame never count",
         {{100, false}, {10, true}, {20, false}}, 50, 0, 1.3, std::nullopt},
        {"range clamped to the frames there are", {{10, true}, {60, false}}, 50, -5, 99, 0.1},
        {"empty range", {{10, true}, {60, false}}, 50, 0.5, 0.5, std::nullopt},
        {"range beyond the frames", {{10, true}, {60, false}}, 50, 2, 3, std::nullopt},
        {"no frames needed: the first voiced frame after voice", {{3, true}}, 0, 0, 1, 0.01},
    };
    for (const auto& fall : faelle) {
        Eingang e;
        for (const auto& [anzahl, laut] : fall.laeufe) {
            for (int i = 0; i < anzahl; ++i) {
                // Both lists get one entry per frame and must stay equally long.
                e.pegel.push_back(0);
                e.laut.push_back(laut);
            }
        }
        EXPECT_EQ(e.suchePause(fall.mindestens, fall.von, fall.bis), fall.pause) << fall.name;
    }
}

TEST(Eingang, VoicedFrameCountsClampTheirRange) {
    Eingang e;
    for (int k = 0; k < 100; ++k) {
        e.pegel.push_back(0);
        e.laut.push_back(k % 2 == 0);
    }
    struct Fall {
        double von, bis;
        std::int64_t laute;
    };
    // Even frames are voiced. The range from 0.105 to 0.119 begins inside frame 10 and still
    // counts it; a reversed range and one past the last frame give 0.
    for (const auto& fall : std::vector<Fall>{{0, 1, 50}, {-1, 0.1, 5}, {0.5, 99, 25},
                                              {0.105, 0.119, 1}, {0.7, 0.3, 0}, {2, 3, 0}}) {
        EXPECT_EQ(e.lauteFrames(fall.von, fall.bis), fall.laute) << fall.von << " " << fall.bis;
    }
}

TEST(Eingang, ArrivalTimes) {
    Eingang e;
    const double vorher = tessora::helperline::hostSekunden();
    const double ohne = e.ankunftZeit(5);
    EXPECT_GE(ohne, vorher) << "no anchors: the current host time";
    EXPECT_LE(ohne, tessora::helperline::hostSekunden());

    e.anker = {{160, 10.0}, {320, 10.5}, {1000, 11.0}};
    struct Fall {
        std::int64_t index;
        double zeit;
    };
    // The answer is the time of the first anchor whose count is at least the index: 160 still
    // belongs to the first chunk, 161 to the second. Past the last anchor the last time is used.
    for (const auto& fall : std::vector<Fall>{{0, 10.0}, {160, 10.0}, {161, 10.5}, {320, 10.5},
                                              {999, 11.0}, {1000, 11.0}, {1001, 11.0},
                                              {1'000'000, 11.0}}) {
        EXPECT_EQ(e.ankunftZeit(fall.index), fall.zeit) << fall.index;
    }
}

TEST(Eingang, ForgetsSamplesOnlyInBlocksOfMoreThanThirtySeconds) {
    Strom strom;
    strom.stimme(40.0);
    Eingang e;
    Zufuhr(e, strom).alles();
    std::lock_guard lock(e.sperre);
    // 480000 samples are exactly 30 s, which is not more than 30 s, so nothing goes. One sample
    // more and the whole block goes at once.
    e.kuerzeTon(480000 / 16000.0);
    EXPECT_EQ(e.basis, 0);
    EXPECT_EQ(e.ton.size(), 640000u);
    e.kuerzeTon(480001 / 16000.0);
    EXPECT_EQ(e.basis, 480001);
    EXPECT_EQ(e.ton.size(), 160000u - 1);
    EXPECT_EQ(e.ton.front(), strom.samples[480001]);
    // The received total includes forgotten samples, so stream indices keep their meaning after a
    // cut.
    EXPECT_EQ(e.empfangen(), 640000);
    // 60.0 s is sample 960000, only 479999 beyond basis, so the limit is not passed, although the
    // time lies after the end of the audio.
    e.kuerzeTon(60.0);
    EXPECT_EQ(e.basis, 480001) << "nothing more than 30 s behind";
}

// Guards the level history that grew for ever: forgetting samples also forgets the levels of
// the frames wholly before them, except the last 600 the threshold needs, and decisions stay
// as they would have been.
TEST(Eingang, LevelsOfForgottenFramesGoWithTheirSamples) {
    Strom strom;
    strom.stimme(70.0).stille(0.5).stimme(0.5);
    Eingang gekuerzt, ganz;
    Zufuhr zuKuerzen(gekuerzt, strom, 1600), vergleich(ganz, strom, 1600);
    // 380 blocks of 1600 samples are 608000 samples, or 38 s and 3800 frames, in both inputs.
    for (int i = 0; i < 380; ++i) {
        zuKuerzen.weiter();
        vergleich.weiter();
    }
    {
        std::lock_guard lock(gekuerzt.sperre);
        gekuerzt.kuerzeTon(36.0);  // 38 s received
        EXPECT_EQ(gekuerzt.basis, 576000);
        // 3600 frames lie before 36 s, but keeping the last 600 of 3800 allows only 3200 to go.
        EXPECT_EQ(gekuerzt.frameBasis, 3200) << "the last 600 levels stay";
        EXPECT_EQ(gekuerzt.frames(), 3800);
        EXPECT_EQ(gekuerzt.lauteFrames(0, 32), 0) << "forgotten frames count as unvoiced";
    }
    zuKuerzen.alles();
    vergleich.alles();
    {
        std::lock_guard lock(gekuerzt.sperre);
        gekuerzt.kuerzeTon(69.0);
        EXPECT_EQ(gekuerzt.basis, 1104000);
        EXPECT_EQ(gekuerzt.frameBasis, 6500) << "frames wholly before 69 s, but 600 levels stay";
        EXPECT_EQ(gekuerzt.pegel.size(), 600u);
    }
    // From here the shortened input is compared with the one that kept everything. List positions
    // in the former are offset by frameBasis, so an absolute frame k is found at k - frameBasis.
    std::lock_guard a(gekuerzt.sperre), b(ganz.sperre);
    EXPECT_EQ(gekuerzt.frames(), ganz.frames());
    for (std::int64_t k = gekuerzt.frameBasis; k < ganz.frames(); ++k) {
        ASSERT_EQ(gekuerzt.laut[k - gekuerzt.frameBasis], ganz.laut[k]) << k;
    }
    // The two ranges differ on purpose: frames before 65 s are forgotten in the shortened input
    // and add nothing there, so 60 to 72 must equal 65 to 72 in the full one.
    EXPECT_EQ(gekuerzt.lauteFrames(60, 72), ganz.lauteFrames(65, 72));
    EXPECT_EQ(gekuerzt.suchePause(50, 0, 72), ganz.suchePause(50, 0, 72));
    EXPECT_EQ(ganz.suchePause(50, 0, 72), 70.0);
}

TEST(Eingang, ReaderEndsTheInputAtEndOfFileAndOnError) {
    int rohr[2];
    ASSERT_EQ(::pipe2(rohr, O_CLOEXEC), 0);
    Strom strom;
    strom.stimme(0.5);
    const auto bytes = strom.bytes(0, strom.samples.size());
    Eingang e;
    e.setzeBereit();
    std::thread leser(leseStdin, std::ref(e), rohr[0]);
    // 1001 is no multiple of 4, so the writes split samples between them. The last write carries
    // the 969 bytes that remain of 32000.
    for (std::size_t i = 0; i < bytes.size(); i += 1001) {
        const std::size_t n = std::min<std::size_t>(1001, bytes.size() - i);
        ASSERT_EQ(::write(rohr[1], bytes.data() + i, n), static_cast<ssize_t>(n));
    }
    ::close(rohr[1]);
    // The write end has to be closed before this join, because end of file is what makes the
    // reader return.
    leser.join();
    ::close(rohr[0]);
    {
        std::lock_guard lock(e.sperre);
        EXPECT_TRUE(e.zu);
        EXPECT_EQ(e.ton, strom.samples);
        EXPECT_EQ(e.frames(), 50);
        EXPECT_EQ(e.anker.back().first, 8000);
    }

    Eingang kaputt;
    // Reading from descriptor -1 fails at once. The call runs on the test's own thread, so it must
    // return and mark the input closed instead of trying again for ever.
    leseStdin(kaputt, -1);
    EXPECT_TRUE(kaputt.zu);
}

}  // namespace
}  // namespace aurello
