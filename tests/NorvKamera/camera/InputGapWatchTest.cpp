/*
 * Checks how the watch turns frame arrivals, drops and processing times into German log lines.
 * noteDrop() and noteProcessing() collect state, and the next noteArrival() puts it into a gap
 * line and starts the drop count afresh. A frame's processing time therefore has to be noted
 * before the following arrival. Times go in as seconds, processing times as milliseconds, and the
 * lines show whole milliseconds.
 */
#include "NorvKamera/camera/InputGapWatch.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/Log.h"

namespace tessora {
namespace {

using Lines = std::vector<std::string>;

// One frame seen at t = 10 s with presentation time 1 s, the previous one taking 12 ms.
class InputGapWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here skips the test body, so the tests can rely on this starting state.
        ASSERT_TRUE(watch.noteArrival("1280x720@30", 10, 1).empty());
        EXPECT_FALSE(watch.noteProcessing(12, {}));
    }

    InputGapWatch watch;
};

TEST_F(InputGapWatchTest, GapLineNamesDropsSortedByReason) {
    watch.noteDrop("zu spät");
    watch.noteDrop("keine Puffer");
    watch.noteDrop("zu spät");
    // The drops come out sorted by their text, not in the order they were noted.
    EXPECT_EQ(watch.noteArrival("1280x720@30", 10.3, 1.3),
              Lines{"Bildlücke am Eingang: 300 ms (Zeitstempel 300 ms), Bild davor 12 ms in "
                    "Arbeit, 3 verworfen (keine Puffer 1, zu spät 2)"});
    EXPECT_TRUE(watch.dropped.empty());
    EXPECT_EQ(watch.lastArrival, 10.3);
    EXPECT_EQ(watch.lastPTS, 1.3);
}

TEST_F(InputGapWatchTest, GapBoundsAndWhatEachArrivalResets) {
    struct Case {
        double gap;
        Lines lines;
    };
    // A gap is reported from 0.25 s up to, but not including, 5 s; longer pauses and a clock
    // running backwards stay silent. The timestamps are 1.04 − 1 = 40 ms apart in each case,
    // whatever the arrival gap.
    const Case cases[] = {
        {0.2, {}},
        {0.249, {}},
        {0.25, {"Bildlücke am Eingang: 250 ms (Zeitstempel 40 ms), Bild davor 12 ms in Arbeit, "
                "1 verworfen (Unterbrechung 1)"}},
        {4.999, {"Bildlücke am Eingang: 4999 ms (Zeitstempel 40 ms), Bild davor 12 ms in "
                 "Arbeit, 1 verworfen (Unterbrechung 1)"}},
        {5, {}},
        {6, {}},
        {-1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gap);
        InputGapWatch w = watch;
        w.noteDrop("Unterbrechung");
        EXPECT_EQ(w.noteArrival("1280x720@30", 10 + c.gap, 1.04), c.lines);
        // Drops are cleared even when no line was written, so they can't count towards a later
        // gap.
        EXPECT_TRUE(w.dropped.empty());
        EXPECT_EQ(w.lastArrival, 10 + c.gap);
        EXPECT_EQ(w.lastPTS, 1.04);
    }
}

TEST_F(InputGapWatchTest, GapWithoutDropsOrPreviousTimestamp) {
    // Without a previous timestamp the line leaves out its first pair of brackets.
    watch.lastPTS.reset();
    watch.lastProcessingMs = 12.5;  // rounds half away from zero
    EXPECT_EQ(watch.noteArrival("1280x720@30", 11, 2),
              Lines{"Bildlücke am Eingang: 1000 ms, Bild davor 13 ms in Arbeit, "
                    "nichts verworfen"});
}

TEST_F(InputGapWatchTest, FormatChangeComesBeforeTheGap) {
    EXPECT_EQ(watch.noteArrival("1920x1080@30", 10.5, 1.5),
              (Lines{"Eingangsformat geändert: 1280x720@30 → 1920x1080@30",
                     "Bildlücke am Eingang: 500 ms (Zeitstempel 500 ms), Bild davor 12 ms in "
                     "Arbeit, nichts verworfen"}));
    EXPECT_EQ(watch.format, "1920x1080@30");
    // The new format has been stored, so the change is reported once.
    EXPECT_TRUE(watch.noteArrival("1920x1080@30", 10.53, 1.53).empty());
}

TEST(InputGapWatchFirstFrameTest, NeverReportsAFormatChangeOrGap) {
    InputGapWatch watch;
    watch.noteDrop("ohne Grund");
    EXPECT_TRUE(watch.noteArrival("640x480@15", 3, 0).empty());
    EXPECT_EQ(watch.format, "640x480@15");
    EXPECT_TRUE(watch.dropped.empty());
}

TEST(InputGapWatchProcessingTest, SlowFrameLineFromOneHundredMilliseconds) {
    InputGapWatch watch;
    // Marks are seconds since the start, set at the end of a stage: 0.0906 − 0.0204 gives 70 ms
    // for the second stage and 0.1 − 0.0906 gives 9 ms for the third.
    const std::vector<StageMark> marks{{"Erkennung", 0.0204}, {"Ausschnitt", 0.0906},
                                       {"Senden", 0.1}};
    // A frame under 100 ms gives no line, yet its time is kept for the next gap line.
    EXPECT_FALSE(watch.noteProcessing(99.9, marks));
    EXPECT_EQ(watch.lastProcessingMs, 99.9);
    EXPECT_EQ(watch.noteProcessing(100, marks),
              "Langsames Bild: 100 ms (Erkennung 20, Ausschnitt 70, Senden 9 ms)");
    EXPECT_EQ(watch.lastProcessingMs, 100);
    EXPECT_EQ(watch.noteProcessing(150.5, {}), "Langsames Bild: 151 ms ( ms)");
}

TEST(InputGapWatchDropTest, CountsPerReason) {
    InputGapWatch watch;
    watch.noteDrop("zu spät");
    watch.noteDrop("zu spät");
    watch.noteDrop("");
    EXPECT_EQ(watch.dropped, (std::map<std::string, std::int64_t>{{"", 1}, {"zu spät", 2}}));
}

TEST(InputGapWatchLogTest, WritesEveryLineToThePipelineAtTheDefaultLevel) {
    base::LogCapture capture;
    // The percent signs must come out unchanged, which they would not if the text were used as a
    // format string.
    InputGapWatch::log(Lines{"Eingangsformat geändert: a → b", "Bildlücke 100% %s"});
    InputGapWatch::log(std::optional<std::string>{});
    InputGapWatch::log(std::optional<std::string>{"Langsames Bild: 100 ms ( ms)"});
    EXPECT_EQ(capture.lines(),
              (Lines{"notice pipeline Eingangsformat geändert: a → b",
                     "notice pipeline Bildlücke 100% %s",
                     "notice pipeline Langsames Bild: 100 ms ( ms)"}));
    for (const base::LogEntry& entry : capture.entries()) {
        EXPECT_EQ(entry.subsystem, "software.ombrelon.tessora");
    }
}

}  // namespace
}  // namespace tessora
