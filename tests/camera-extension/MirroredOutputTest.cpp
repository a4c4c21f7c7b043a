/*
 * Sends one frame at a time through a MirroredOutput built from a primary output and an optional
 * mirror, and checks whose answer comes back. The primary's outcome is the result while it
 * streams. Otherwise the mirror's outcome counts if it has a reader, and with no reader on either
 * side the result is notStreaming. The mirror is handed the frame in all these cases.
 */
#include <gtest/gtest.h>

#include <vector>

#include "camera-extension/MirroredOutput.h"
#include "camera-extension/FakeSourceOutput.h"

namespace tessora::camera {
namespace {

TEST(MirroredOutput, EveryFrameIsMirroredAndEitherReaderCounts) {
    struct Case {
        const char* what;
        bool pipeWireStreams;
        bool loopbackReads;
        SendOutcome pipeWire;
        SendOutcome loopback;
        bool streaming;
        SendOutcome outcome;
    };
    const Case cases[] = {
        {"nobody reads", false, false, SendOutcome::notStreaming, SendOutcome::sent, false,
         SendOutcome::notStreaming},
        {"a PipeWire consumer", true, false, SendOutcome::sent, SendOutcome::sent, true,
         SendOutcome::sent},
        {"PipeWire's outcome counts while it streams", true, true, SendOutcome::noBuffer,
         SendOutcome::sent, true, SendOutcome::noBuffer},
        {"a V4L2 reader alone", false, true, SendOutcome::notStreaming,
         SendOutcome::conversionFailed, true, SendOutcome::conversionFailed},
    };
    // Both outputs are built anew for each row, so the frame count checked below belongs to that
    // row's single send.
    for (const Case& c : cases) {
        FakeSourceOutput pipeWire;
        pipeWire.isStreaming = c.pipeWireStreams;
        pipeWire.outcome = c.pipeWire;
        // The mirror writes whether or not anybody reads it.
        struct AlwaysWriting final : SourceOutput {
            bool reading = false;
            SendOutcome answer = SendOutcome::sent;
            int frames = 0;
            bool streaming() const override { return reading; }
            SendOutcome send(const BgraFrame&, const StreamFormatSpec&, std::uint64_t,
                             bool) override {
                ++frames;
                return answer;
            }
        } loopback;
        loopback.reading = c.loopbackReads;
        loopback.answer = c.loopback;
        MirroredOutput output(pipeWire, &loopback);
        EXPECT_EQ(output.streaming(), c.streaming) << c.what;
        EXPECT_EQ(output.send({}, {1280, 720, 30}, 1, false), c.outcome) << c.what;
        // Holds for rows with reading false too: a mirror skipped for lack of a reader would leave
        // 0 here.
        EXPECT_EQ(loopback.frames, 1) << c.what;
    }
    FakeSourceOutput pipeWire;
    MirroredOutput alone(pipeWire, nullptr);
    // The mirror is a pointer because it may be absent; with null, the outcome can only come from
    // the primary output.
    EXPECT_EQ(alone.send({}, {1280, 720, 30}, 1, false), SendOutcome::sent);
}

}  // namespace
}  // namespace tessora::camera
