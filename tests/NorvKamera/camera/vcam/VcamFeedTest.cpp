// vcam-feed as a user runs it, against a fake extension end: what it prints and what it sends.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "NorvKamera/camera/vcam/FakeExtension.h"
#include "base/LineReader.h"
#include "base/Process.h"

namespace tessora {
namespace {

using test::FakeExtension;
using test::ourDevice;

base::ChildProcess startFeed(const FakeExtension& extension) {
    auto child = base::ChildProcess::spawn({
        .executable = std::string(TESSORA_BINARY_DIR) + "/tools/vcam-feed",
        .arguments = {"--format", "1280x720@30", "--solid", "255,0,0", "--socket-dir",
                      extension.directory()},
        .environment = base::copyEnvironment(),
    });
    EXPECT_TRUE(child);
    return child ? std::move(*child) : base::ChildProcess();
}

// The feeder started against an extension that greets it with demand 0, its first line read.
class VcamFeed : public ::testing::Test {
protected:
    void SetUp() override {
        extension.greet({ourDevice(), camera::PropsMessage{"0", "1280x720@30", ""}});
        feed = startFeed(extension);
        extension.waitGreeted();
        ASSERT_TRUE(extension.connected());
        lines.emplace(feed.stdoutFd());
        // The values come from the greeting sent in SetUp. The line ends in a space because the
        // client list is empty and its label is still printed.
        EXPECT_EQ(lines->next(), "demand 0 format 1280x720@30 clients ");
    }

    FakeExtension extension;
    base::ChildProcess feed;
    // Can only be built once the child runs, as it reads the child's stdout descriptor; SetUp
    // fills it after the connection is confirmed.
    std::optional<base::LineReader> lines;
};

TEST_F(VcamFeed, PrintsEveryPropertyChangeAndFeedsItsColour) {
    const auto slots = extension.acceptStart();
    ASSERT_TRUE(slots);
    extension.send(camera::PropsMessage{"1", "1280x720@30", "pw-grab"});
    EXPECT_EQ(lines->next(), "demand 1 format 1280x720@30 clients pw-grab");
    const auto frame = extension.receiveA<camera::FrameMessage>();
    ASSERT_TRUE(frame);
    // Picks row 10, column 10. The offset goes by the layout's stride, as a row may be longer than
    // its visible pixels, plus 10 * 4 bytes within the row. Bytes lie as blue, green, red, alpha,
    // so the solid colour 255,0,0 reads as 0, 0, 255, 255.
    const auto* pixel = reinterpret_cast<const std::uint8_t*>(slots->slot(frame->slot)) +
                        10 * slots->layout().stride + 10 * 4;
    EXPECT_EQ(std::vector<int>(pixel, pixel + 4), (std::vector<int>{0, 0, 255, 255}));

    // the extension going away ends the feeder
    extension.hangUp();
    EXPECT_EQ(lines->next(), "demand  format  clients ");
    EXPECT_EQ(lines->next(), "extension gone");
    const auto status = feed.waitFor(std::chrono::seconds(10));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 1);
}

TEST_F(VcamFeed, SaysWhatStartReturnedWhenTheExtensionRefusesIt) {
    // The refusal has to arrive while start is under way, so the test first waits for the pool
    // that start sends.
    ASSERT_TRUE(extension.receiveA<camera::PoolMessage>());
    extension.send(camera::RefusedMessage{"nicht die App"});
    const auto line = lines->next();
    ASSERT_TRUE(line);
    // rfind with position 0 matches only at the beginning of the line, so this tests a prefix and
    // leaves the text after the code open. The 1 is EPERM.
    EXPECT_EQ(line->rfind("start returned 1 ", 0), 0u) << *line;
    const auto status = feed.waitFor(std::chrono::seconds(10));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 1);
}

}  // namespace
}  // namespace tessora
