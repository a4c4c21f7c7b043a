/*
 * Checks the decisions FormatKeeper makes when the input's shape differs from the wanted one: do
 * nothing, report that the camera is in use, restore, or give up. The tests pass the time in
 * seconds as a plain number, so spacing and the one-minute window are tested without waiting. The
 * keeper carries its state from call to call, so the order of the checks within a test matters.
 */
#include "NorvKamera/camera/FormatKeeper.h"

#include <optional>

#include <gtest/gtest.h>

namespace tessora {
namespace {

using Action = FormatKeeper::Action;
using Outcome = FormatKeeper::Outcome;

// Starts with no restores on record and no report made, which the tests' first expected outcome
// depends on.
FormatKeeper keeping(std::int64_t width, std::int64_t height, std::int64_t fps) {
    FormatKeeper keeper;
    keeper.wanted = FormatKeeper::Shape{width, height, fps};
    return keeper;
}

const std::string restoreText =
    "Eingang 640x480@30 statt 1280x720@30, Kamera frei: stelle 1280x720@30 wieder her";

TEST(FormatKeeperTest, ShapeTextLeavesOutAnyRate) {
    EXPECT_EQ((FormatKeeper::Shape{1280, 720, 30}).text(), "1280x720@30");
    EXPECT_EQ((FormatKeeper::Shape{640, 480, 0}).text(), "640x480");
}

TEST(FormatKeeperTest, MatchesClearTheWaitNote) {
    struct Case {
        FormatKeeper::Shape wanted;
        std::int64_t width, height, fps;
    };
    const Case matches[] = {
        {{1280, 720, 30}, 1280, 720, 30},
        {{1280, 720, 0}, 1280, 720, 15},  // a rate change alone is never restored
        {{1280, 720, 30}, 1280, 720, 0},  // the device names no usable duration
    };
    for (const Case& c : matches) {
        FormatKeeper keeper;
        keeper.wanted = c.wanted;
        // Set beforehand, so the check below proves that a match clears it.
        keeper.waitReported = true;
        EXPECT_EQ(keeper.check(c.width, c.height, c.fps, false, 100), std::nullopt);
        EXPECT_FALSE(keeper.waitReported);
    }
    // With no wanted shape there is nothing to compare against, so a differing input counts as a
    // match too.
    FormatKeeper inactive;
    inactive.waitReported = true;
    EXPECT_EQ(inactive.check(640, 480, 30, false, 100), std::nullopt);
    EXPECT_FALSE(inactive.waitReported);
}

TEST(FormatKeeperTest, ReportsOnceWhileInUseThenRestoresWhenFree) {
    FormatKeeper keeper = keeping(1280, 720, 30);
    EXPECT_EQ(keeper.check(640, 480, 30, true, 100),
              (Outcome{Action::report,
                       "Eingang 640x480@30 statt 1280x720@30: ein anderes Programm nutzt die "
                       "Kamera, stelle zurück, sobald es loslässt"}));
    // The same state one second later gives nothing, because the wait has already been reported.
    EXPECT_EQ(keeper.check(640, 480, 30, true, 101), std::nullopt);
    EXPECT_EQ(keeper.check(640, 480, 30, false, 102), (Outcome{Action::restore, restoreText}));
    EXPECT_FALSE(keeper.waitReported);
    // The restore is recorded at its own time, 102, and the earlier report at 100 does not count
    // as one.
    EXPECT_EQ(keeper.restores, std::vector<double>{102});
}

TEST(FormatKeeperTest, SpacesRestoresByTwoSeconds) {
    FormatKeeper keeper = keeping(1280, 720, 30);
    ASSERT_TRUE(keeper.check(640, 480, 30, false, 100));
    // 1.5 s after the restore at 100 is too early, while exactly 2 s, at 102, is enough.
    EXPECT_EQ(keeper.check(640, 480, 30, false, 101.5), std::nullopt);
    EXPECT_EQ(keeper.check(640, 480, 30, false, 102), (Outcome{Action::restore, restoreText}));
}

TEST(FormatKeeperTest, GivesUpAfterFiveRestoresInAMinute) {
    FormatKeeper keeper = keeping(1280, 720, 30);
    // Steps of 3 s keep clear of the two-second spacing, so five restores pass within 12 s.
    for (double at : {100, 103, 106, 109, 112}) ASSERT_TRUE(keeper.check(640, 480, 30, false, at));
    // Copied before the keeper gives up, so the same history can be continued in two ways.
    FormatKeeper later = keeper;

    EXPECT_EQ(keeper.check(640, 480, 30, false, 115),
              (Outcome{Action::giveUp,
                       "Eingang 640x480@30 statt 1280x720@30: 5-mal zurückgestellt in 60 s, "
                       "etwas stellt immer wieder um; gebe nach"}));
    EXPECT_TRUE(keeper.gaveUp);
    // Once it has given up, a free camera with the wrong shape gives no further outcome.
    EXPECT_EQ(keeper.check(640, 480, 30, false, 130), std::nullopt);
    // another program holding the camera is still noted once
    ASSERT_TRUE(keeper.check(640, 480, 30, true, 131));
    EXPECT_EQ(keeper.check(640, 480, 30, true, 132), std::nullopt);

    // 61 s after the first restore only four remain in the window
    EXPECT_EQ(later.check(640, 480, 30, false, 161), (Outcome{Action::restore, restoreText}));
    // The restore at 100 has left the window by 161, so the list holds the four later ones and the
    // new one.
    EXPECT_EQ(later.restores, (std::vector<double>{103, 106, 109, 112, 161}));
}

}  // namespace
}  // namespace tessora
