/*
 * Drives a device on a loop whose clock the test moves by hand, and checks what reaches a
 * recording output, the announcement callback and the log. Starts and stops set the demand, which
 * decides whether the timer runs; app frames enter through relay, and timer ticks fill a silence
 * with a placeholder picture. Times are in nanoseconds and add up exactly, so a test can predict
 * the tick at which a placeholder or a statistics line appears.
 */
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FakeSourceOutput.h"
#include "ManualLoop.h"
#include "base/Log.h"
#include "camera-extension/KameraDevice.h"

namespace tessora::camera {
namespace {

constexpr std::uint64_t ms = 1'000'000;
// Truncated to 33,333,333 ns, so 30 periods fall 10 ns short of a second. The counts expected
// below depend on it.
constexpr std::uint64_t period30 = 1'000'000'000 / 30;
const std::array<int, 4> placeholderPixel{31, 28, 28, 255};
const std::array<int, 4> red{0, 0, 255, 255};

struct Picture {
    std::vector<std::byte> bytes;
    int width;
    int height;
    // The vector starts as zeros, so setting bytes 2 and 3 gives opaque red in BGRA. The size uses
    // the parameters because bytes is initialised before width and height.
    Picture(int w, int h) : bytes(static_cast<std::size_t>(w * h * 4)), width(w), height(h) {
        for (std::size_t i = 0; i < bytes.size(); i += 4) {
            bytes[i + 2] = std::byte{255};
            bytes[i + 3] = std::byte{255};
        }
    }
    BgraFrame frame() const { return {bytes.data(), width, height, width * 4}; }
};

class KameraDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        device.setPlaceholderFont(TESSORA_SOURCE_DIR "/resources/fonts/LiberationSans-Regular.ttf");
    }

    std::vector<std::string> statisticsLines() const {
        std::vector<std::string> lines;
        for (const std::string& line : capture.lines()) {
            // Start and stop lines carry no " s: ", while statistics lines have it after their
            // duration, as in "60 s: 1801".
            if (line.find(" s: ") != std::string::npos) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    // One frame period at 30 fps with an app frame halfway between two ticks, unless paused.
    void frameStep(bool send = true) {
        loop.advance(period30 / 2);
        if (send) {
            device.relay(app.frame());
        }
        // The remainder rather than a second half: 16,666,666 + 16,666,667 ns is exactly one
        // period, so the steps do not drift from the ticks.
        loop.advance(period30 - period30 / 2);
    }

    base::LogCapture capture;
    ManualLoop loop;
    FakeSourceOutput output;
    std::vector<PropsMessage> announced;
    // Declared after loop, output and announced, so that it is built after them and destroyed
    // before them; its callback writes to announced.
    KameraDevice device{loop, output, [this](const PropsMessage& p) { announced.push_back(p); }};
    Picture app{1280, 720};
};

TEST_F(KameraDeviceTest, BeforeAnyStartNobodyWatches) {
    EXPECT_EQ(device.snapshot(), (PropsMessage{"0", "1280x720@30", ""}));
    EXPECT_EQ(KameraDevice::deviceMessage(),
              (DeviceMessage{"BEC37271-CD2F-4A80-A87A-4C331EAC48A8", "Tessora Virtual Camera",
                             "Tessora",
                             {"1280x720@30", "1920x1080@30", "1280x720@60", "1920x1080@60"}}));
}

TEST_F(KameraDeviceTest, DemandAndClientsFollowStartsAndStops) {
    device.startSource();
    device.recordClient("41", "pw-grab");
    device.startSource();
    device.recordClient("42", "gst-launch-1.0");
    device.recordClient("43", "pw-grab");  // the same program twice is listed once
    // Demand counts starts, not clients: two starts and three clients give 2. The names are
    // expected in this order although pw-grab was recorded first.
    EXPECT_EQ(device.snapshot(), (PropsMessage{"2", "1280x720@30", "gst-launch-1.0,pw-grab"}));
    EXPECT_EQ(loop.intervals(), std::vector<std::uint64_t>{period30});

    device.stopSource();  // one of two stops: the timer runs on, the list stays
    EXPECT_EQ(device.snapshot(), (PropsMessage{"1", "1280x720@30", "gst-launch-1.0,pw-grab"}));
    EXPECT_EQ(loop.timerCount(), 1u);

    device.removeClient("99");  // unknown: no announcement
    device.removeClient("42");
    EXPECT_EQ(announced.back(), (PropsMessage{"1", "1280x720@30", "pw-grab"}));

    device.stopSource();
    device.stopSource();  // without a start: stays at 0 and resets again
    EXPECT_EQ(loop.timerCount(), 0u);
    // Two starts, three recorded clients, three stops and one known removal make 9, so the
    // repeated name and the surplus stop announce too.
    EXPECT_EQ(announced.size(), 9u);
    EXPECT_EQ(announced.back(), (PropsMessage{"0", "1280x720@30", ""}));
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{"notice provider Quelle läuft, Bedarf 1",
                                        "notice provider Quelle läuft, Bedarf 2",
                                        "notice provider Quelle steht, Bedarf 1",
                                        "notice provider Quelle steht, Bedarf 0",
                                        "notice provider Quelle steht, Bedarf 0"}));
}

TEST_F(KameraDeviceTest, FormatChangeRestartsTheTimerAtTheNewRate) {
    device.changeFormat(2);  // idle: stored, no timer
    EXPECT_EQ(loop.timerCount(), 0u);
    device.startSource();
    device.changeFormat(3);
    EXPECT_EQ(device.snapshot().format, "1920x1080@60");
    EXPECT_EQ(loop.intervals(), std::vector<std::uint64_t>{1'000'000'000 / 60});
    // The period is 16,666,666 ns, so 60 of them end 40 ns before the second is over and the last
    // tick still counts.
    loop.advance(1'000'000'000);
    ASSERT_EQ(output.sent.size(), 61u);  // the first at once, then every 1/60 s
    EXPECT_EQ(output.sent.back().width, 1920);
    EXPECT_EQ(output.sent.back().height, 1080);
    EXPECT_EQ(output.sent.back().pixel10, placeholderPixel);

    capture.clear();
    const std::size_t announcements = announced.size();
    for (const int unchanged : {3, -1, 4, 7}) {
        device.changeFormat(unchanged);
    }
    EXPECT_EQ(device.activeIndex(), 3);
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_EQ(announced.size(), announcements);
}

TEST_F(KameraDeviceTest, RelayPassesTheFrameOnAndLeavesScalingToTheOutput) {
    device.relay(app.frame());  // nobody watches
    EXPECT_TRUE(output.sent.empty());

    device.startSource();
    device.changeFormat(1);
    const Picture full(1920, 1080);
    device.relay(full.frame());
    device.relay(app.frame());
    device.relay({});  // no picture
    ASSERT_EQ(output.sent.size(), 2u);
    EXPECT_EQ(output.sent[0].data, full.bytes.data());
    EXPECT_EQ(output.sent[1].data, app.bytes.data());
    EXPECT_EQ(output.sent[1].width, 1280);
    EXPECT_EQ(output.sent[1].active, (StreamFormatSpec{1920, 1080, 30}));
    EXPECT_EQ(output.sent[1].ptsNs, loop.nowNs());
}

TEST_F(KameraDeviceTest, PauseOfTheAppBringsPlaceholdersMarkedAtEachSwitch) {
    device.startSource();
    loop.runDue();  // the first start after a long silence begins with a placeholder
    for (int i = 0; i < 30; ++i) {
        frameStep();
    }
    for (int i = 0; i < 18; ++i) {  // 0.6 s without app frames
        frameStep(false);
    }
    frameStep();
    frameStep();

    const auto sent = output.delivered();
    // One placeholder at the start, 30 app frames, 4 placeholders, 2 app frames. Counting periods
    // from the start, the last frame before the pause comes at 29.5. The tick at 44 is 14.5
    // periods or 483 ms later, still too early; the tick at 45 is 15.5 periods or 517 ms later, so
    // ticks 45 to 48 send placeholders and the frame at 48.5 ends them.
    ASSERT_EQ(sent.size(), 1u + 30 + 4 + 2);
    EXPECT_EQ(sent[0].pixel10, placeholderPixel);
    EXPECT_FALSE(sent[0].discontinuity);
    EXPECT_TRUE(sent[1].discontinuity);
    EXPECT_EQ(sent[1].pixel10, red);
    for (int i = 2; i <= 30; ++i) {
        EXPECT_FALSE(sent[i].discontinuity) << i;
    }
    // 0.5 s after the last app frame, at the frame rate, the first one marked
    for (int i = 31; i <= 34; ++i) {
        EXPECT_EQ(sent[i].pixel10, placeholderPixel) << i;
        EXPECT_EQ(sent[i].discontinuity, i == 31) << i;
    }
    EXPECT_GE(sent[31].ptsNs - sent[30].ptsNs, 500 * ms);
    EXPECT_EQ(sent[32].ptsNs - sent[31].ptsNs, period30);
    EXPECT_EQ(sent[35].pixel10, red);
    EXPECT_TRUE(sent[35].discontinuity);
    EXPECT_FALSE(sent[36].discontinuity);
}

TEST_F(KameraDeviceTest, AppFramesWhileIdleKeepThePlaceholderAwayAtTheNextStart) {
    device.relay(app.frame());
    loop.advance(100 * ms);
    device.startSource();
    loop.advance(390 * ms);  // ticks every 1/30 s up to 499.99 ms after the app frame
    EXPECT_TRUE(output.sent.empty());
    // The tick 499.999996 ms after the app frame is 4 ns too early for a placeholder; the next, at
    // 533.3 ms, sends the single one expected.
    loop.advance(50 * ms);
    ASSERT_EQ(output.sent.size(), 1u);
    EXPECT_EQ(output.sent[0].pixel10, placeholderPixel);
}

TEST_F(KameraDeviceTest, StatisticsLineOnceAMinuteWhenAllIsWell) {
    device.relay(app.frame());
    device.startSource();
    loop.runDue();
    for (int i = 0; i < 1850; ++i) {
        frameStep();
    }
    // 1800 periods are 600 ns short of a minute, so the line comes one step later with 1801
    // frames. The frame relayed before the start is not among them.
    EXPECT_EQ(statisticsLines(),
              std::vector<std::string>{"notice provider 60 s: 1801 von der App, 1801 "
                                       "weitergegeben, 0 nicht skalierbar, 0 Hinweisbilder; "
                                       "1280x720@30, Bedarf 1"});
}

TEST_F(KameraDeviceTest, StatisticsLineAfterFiveSecondsWhenAFrameFailed) {
    // Before a consumer streams, ticks and relays neither send nor count.
    output.isStreaming = false;
    device.startSource();
    for (int i = 0; i < 300; ++i) {
        frameStep();
    }
    EXPECT_TRUE(output.sent.empty());
    EXPECT_TRUE(statisticsLines().empty());

    output.isStreaming = true;
    for (int i = 1; i <= 160; ++i) {
        output.outcome = i == 10 ? SendOutcome::conversionFailed
                                 : i == 11 ? SendOutcome::noBuffer : SendOutcome::sent;
        frameStep();
    }
    // 150 periods are 50 ns short of five seconds, hence 151 frames. The 10th fails to convert and
    // the 11th finds no buffer, which has no column of its own: 149 + 1 leaves one of the 151
    // unlisted.
    EXPECT_EQ(statisticsLines(),
              std::vector<std::string>{"notice provider 5 s: 151 von der App, 149 "
                                       "weitergegeben, 1 nicht skalierbar, 0 Hinweisbilder; "
                                       "1280x720@30, Bedarf 1"});
}

TEST_F(KameraDeviceTest, StatisticsLineAfterFiveSecondsWhenAPlaceholderWasShown) {
    device.relay(app.frame());
    device.startSource();
    loop.runDue();
    for (int i = 1; i <= 160; ++i) {
        // Frame 49 comes at 48.5 periods, so the silence has passed 500 ms by tick 64, and ticks
        // 64 to 70 show placeholders.
        frameStep(i < 50 || i > 70);
    }
    const auto lines = statisticsLines();
    ASSERT_EQ(lines.size(), 1u);
    long fromApp = 0, sent = 0, failed = -1, placeholders = 0;
    int end = 0;
    ASSERT_EQ(std::sscanf(lines[0].c_str(),
                          "notice provider 5 s: %ld von der App, %ld weitergegeben, %ld nicht "
                          "skalierbar, %ld Hinweisbilder; 1280x720@30, Bedarf 1%n",
                          &fromApp, &sent, &failed, &placeholders, &end),
              4)
        << lines[0];
    // %n is not counted in sscanf's result and sets end only if the whole pattern matched, so
    // equal lengths also rule out trailing text.
    EXPECT_EQ(static_cast<std::size_t>(end), lines[0].size());
    EXPECT_EQ(fromApp, sent);
    EXPECT_GT(sent, 100);
    EXPECT_EQ(failed, 0);
    EXPECT_GT(placeholders, 0);
}

TEST_F(KameraDeviceTest, BackToIdleResetsCountsAndClientsButKeepsTheFormat) {
    device.startSource();
    device.recordClient("41", "pw-grab");
    device.changeFormat(1);
    loop.runDue();
    device.stopSource();
    EXPECT_EQ(device.snapshot(), (PropsMessage{"0", "1920x1080@30", ""}));
    // A new watch starts its statistics afresh: no line 5 s after the placeholder above.
    device.relay(app.frame());
    device.startSource();
    loop.runDue();
    // 200 steps last 6.7 s, long enough for the five-second line if the earlier placeholder were
    // still counted. The frame relayed before the start keeps a new placeholder from appearing.
    for (int i = 0; i < 200; ++i) {
        frameStep();
    }
    EXPECT_TRUE(statisticsLines().empty());
}

}  // namespace
}  // namespace tessora::camera
