/*
 * Checks how FrameDelivery hands frames and drops from a camera's callbacks to a receiver on the
 * pipeline queue. A newer frame replaces one still waiting, the replaced one is reported as
 * dropped, and its taken callback runs all the same.
 */
#include "NorvKamera/camera/FrameDelivery.h"

#include <atomic>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "base/SerialQueue.h"

namespace tessora {
namespace {

class Recorder final : public CaptureFrameReceiver {
public:
    void frameArrived(CapturedFrame frame) override {
        // The queue writes the list and the test thread reads it, so writes are guarded.
        std::lock_guard lock(sperre);
        seen.push_back(frame.formatText);
    }
    void frameDropped(const std::string& reason) override {
        std::lock_guard lock(sperre);
        seen.push_back("verworfen: " + reason);
    }
    std::mutex sperre;
    std::vector<std::string> seen;
};

TEST(FrameDeliveryTest, AFrameReplacedBeforeThePipelineTookItIsLate) {
    base::SerialQueue pipeline("software.ombrelon.tessora.pipeline");
    auto delivery = std::make_shared<FrameDelivery>(pipeline);
    auto recorder = std::make_shared<Recorder>();
    delivery->setReceiver(recorder);
    const CameraStreamEvents events = delivery->events();

    // the pipeline is busy while three frames and a drop come in
    std::promise<void> busy;
    // Holds the queue until the promise is set, so the three frames meet before one can be
    // delivered.
    pipeline.post([done = busy.get_future().share()] { done.wait(); });
    std::atomic<int> taken{0};
    for (const char* text : {"eins", "zwei", "drei"}) {
        events.onFrame(CapturedFrame{{}, 0, text, [&taken] { ++taken; }});
    }
    events.onDrop("keine Puffer");
    busy.set_value();
    // An empty task run through sync() waits for the deliveries queued ahead of it, so the list
    // can be read afterwards.
    pipeline.sync([] {});

    EXPECT_EQ(recorder->seen, (std::vector<std::string>{"verworfen: zu spät", "verworfen: zu spät",
                                                        "drei", "verworfen: keine Puffer"}));
    EXPECT_EQ(taken, 3) << "replaced frames count as taken, or the unpaced file camera would stall";

    // without a receiver frames are still taken
    delivery->setReceiver({});
    events.onFrame(CapturedFrame{{}, 0, "vier", [&taken] { ++taken; }});
    pipeline.sync([] {});
    EXPECT_EQ(taken, 4);
}

}  // namespace
}  // namespace tessora
