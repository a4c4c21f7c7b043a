/*
 * Tests the path of preview pictures to the screen: SpiegelPost, a mailbox that keeps the newest
 * value, and PreviewHub, which feeds layers through such a mailbox and renders the unprocessed
 * source picture for viewers. Most tests pass in queues that are pumped by hand, so every step
 * between publishing and delivery can be stopped and checked. Frames pass through the post queue
 * to the layers; source pictures are rendered on the source queue and handed over on the main
 * queue. Two tests use the real threads instead and wait with a deadline.
 */
#include "NorvKamera/camera/PreviewHub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NorvKamera/camera/SpiegelPost.h"
#include "NorvKamera/interpreter/HandQueue.h"
#include "base/HostClock.h"
#include "CameraFraming/TestPictures.h"
#include "base/PixelBuffer.h"

namespace tessora {
namespace {

using Events = std::vector<std::string>;

// Records what the hub does to it: "frame N" (N the presentation time), "flush" or "clear"
// (a flush that removes the picture).
class FakeLayer final : public PreviewLayer {
public:
    void enqueue(SampleBuffer sample) override {
        // The presentation time serves as the frame's number, so tests use whole numbers.
        add("frame " + std::to_string(static_cast<int>(sample.presentationTime)));
    }
    void flush(bool removeImage) override { add(removeImage ? "clear" : "flush"); }
    bool failed() const override { return isFailed; }

    // Empties the record, so each call returns just what happened since the last one.
    Events take() {
        std::lock_guard lock(sperre);
        return std::exchange(m_events, {});
    }

    // Atomic because the hub may ask on its delivery thread while the test sets it.
    std::atomic<bool> isFailed{false};

private:
    void add(std::string event) {
        std::lock_guard lock(sperre);
        m_events.push_back(std::move(event));
    }
    // Guards m_events: with the hub's own queues, frames arrive on another thread while the test
    // calls take.
    std::mutex sperre;
    Events m_events;
};

SampleBuffer frame(int number) {
    SampleBuffer sample;
    sample.presentationTime = number;
    return sample;
}

// Posting replaces the waiting value and wakes the queue at most once per drain. For posts 1, 2, 3
// and one drain, a single task runs and hands on 3.
TEST(SpiegelPost, KeepsOnlyTheNewestValueAndWakesOnce) {
    struct Step {
        char op;  // 'p' post the value, 'c' clear, 'd' drain (pump the queue)
        int value = 0;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<int> delivered;
    };
    const Case cases[] = {
        {"three posts, one delivery of the third", {{'p', 1}, {'p', 2}, {'p', 3}, {'d'}}, {3}},
        {"a post after each drain", {{'p', 1}, {'d'}, {'p', 2}, {'d'}}, {1, 2}},
        {"a cleared value is never handed on", {{'p', 1}, {'c'}, {'d'}}, {}},
        {"a post after a clear wins", {{'p', 1}, {'c'}, {'p', 2}, {'d'}}, {2}},
        {"a drain with nothing waiting does nothing", {{'d'}, {'p', 4}, {'d'}, {'d'}}, {4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::HandQueue queue("spiegel");
        std::vector<int> delivered;
        // Declared after the queue and the vector it uses, so it is destroyed before them.
        SpiegelPost<int> post(queue, [&](int value) { delivered.push_back(value); });
        for (const auto& step : c.steps) {
            if (step.op == 'p') post.post(step.value);
            if (step.op == 'c') post.clear();
            if (step.op == 'd') queue.pumpe();
            // posts that wait for the same drain share one wake-up
            EXPECT_LE(queue.wartend(), 1u);
        }
        EXPECT_EQ(delivered, c.delivered);
    }
}

// The wake-up is still queued when the post dies. It must notice that and not call a handler whose
// owner is gone.
TEST(SpiegelPost, DrainAfterThePostIsGoneDoesNothing) {
    test::HandQueue queue("spiegel");
    int calls = 0;
    {
        SpiegelPost<int> post(queue, [&](int) { ++calls; });
        post.post(1);
    }
    queue.pumpe();
    EXPECT_EQ(calls, 0);
}

// On its own queue, with posts racing the drain: no value twice, none out of order, and the
// last one always arrives.
TEST(SpiegelPost, OwnQueueEndsWithTheNewestValue) {
    std::mutex sperre;
    std::vector<int> delivered;
    {
        SpiegelPost<int> post("software.ombrelon.tessora.spiegel", [&](int value) {
            std::lock_guard lock(sperre);
            delivered.push_back(value);
        });
        std::thread writer([&] {
            for (int i = 1; i <= 2000; ++i) post.post(i);
        });
        // Once the writer has ended, 2000 is the last value posted, so waiting for it is enough.
        writer.join();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            {
                // Held just for the look at the vector; keeping the lock while sleeping would
                // block the delivery being waited for.
                std::lock_guard lock(sperre);
                if (!delivered.empty() && delivered.back() == 2000) break;
            }
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Strictly rising rules out both repeats and reordering. Gaps are fine, since a newer value
    // may replace one that was not yet delivered.
    for (std::size_t i = 1; i < delivered.size(); ++i) ASSERT_LT(delivered[i - 1], delivered[i]);
}

// The hub runs on queues that move only when pumped. It is declared last because it is built from
// the other members: they exist before it and are destroyed after it.
class PreviewHubTest : public ::testing::Test {
protected:
    base::ManualClock clock;
    test::HandQueue main{"main"};
    test::HandQueue postQueue{"software.ombrelon.tessora.spiegel"};
    test::HandQueue sourceQueue{"software.ombrelon.tessora.source-preview"};
    PreviewHub hub{main, clock, postQueue, sourceQueue};
};

TEST_F(PreviewHubTest, ThreeFramesBeforeTheQueueRunsGiveOneDeliveryOfTheThird) {
    auto layer = std::make_shared<FakeLayer>();
    hub.addLayer(layer);
    for (int i = 1; i <= 3; ++i) hub.publish(frame(i));
    postQueue.pumpe();
    EXPECT_EQ(layer->take(), (Events{"frame 3"}));
}

TEST_F(PreviewHubTest, PausedLayerGetsNothingAndLosesItsOldPictureOnResume) {
    auto paused = std::make_shared<FakeLayer>();
    auto shown = std::make_shared<FakeLayer>();
    hub.addLayer(paused);
    hub.addLayer(shown);

    hub.publish(frame(1));
    // The mailbox is shared by all layers, so dropping its frame means the shown layer misses
    // frame 1 as well.
    hub.pause(paused);  // also drops the frame still waiting in the mailbox
    postQueue.pumpe();
    EXPECT_EQ(paused->take(), (Events{"clear"}));
    EXPECT_EQ(shown->take(), Events{});

    hub.publish(frame(2));
    postQueue.pumpe();
    EXPECT_EQ(paused->take(), Events{});
    EXPECT_EQ(shown->take(), (Events{"frame 2"}));

    // Resuming clears the layer once more before new frames come. The second call adds no further
    // clear, as the events below show.
    hub.resume(paused);
    hub.resume(paused);  // a layer that is not paused is left alone
    hub.publish(frame(3));
    postQueue.pumpe();
    EXPECT_EQ(paused->take(), (Events{"clear", "frame 3"}));
    EXPECT_EQ(shown->take(), (Events{"frame 3"}));
}

// A failed layer is flushed without removing its picture, so the old one can stay until frame 7
// follows in the same delivery.
TEST_F(PreviewHubTest, FailedRendererIsFlushedThenFed) {
    auto layer = std::make_shared<FakeLayer>();
    layer->isFailed = true;
    hub.addLayer(layer);
    hub.publish(frame(7));
    postQueue.pumpe();
    EXPECT_EQ(layer->take(), (Events{"flush", "frame 7"}));
}

TEST_F(PreviewHubTest, VisibleLayers) {
    struct Case {
        const char* name;
        int layers;
        int paused;
        int dropped;  // layers whose owner lets go without removing them
        int removed;
        bool visible;
    };
    const Case cases[] = {
        {"none registered", 0, 0, 0, 0, false},
        {"one delivered", 1, 0, 0, 0, true},
        {"all paused", 2, 2, 0, 0, false},
        {"one of two paused", 2, 1, 0, 0, true},
        {"the only layer gone without being taken down", 1, 0, 1, 0, false},
        {"the only layer removed", 1, 0, 0, 1, false},
    };
    // Every case gets its own hub, so layers of earlier cases cannot count as visible.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        base::ManualClock ownClock;
        test::HandQueue ownMain("main"), ownPost("post"), ownSource("source");
        PreviewHub own(ownMain, ownClock, ownPost, ownSource);
        std::vector<std::shared_ptr<FakeLayer>> layers;
        for (int i = 0; i < c.layers; ++i) {
            layers.push_back(std::make_shared<FakeLayer>());
            own.addLayer(layers.back());
        }
        for (int i = 0; i < c.paused; ++i) own.pause(layers[i]);
        for (int i = 0; i < c.removed; ++i) own.removeLayer(layers[i]);
        // A default weak_ptr counts as expired, so the check below also holds for cases that drop
        // no layer.
        std::weak_ptr<FakeLayer> firstDropped;
        if (c.dropped > 0) firstDropped = layers[0];
        // The vector holds the sole strong reference, so this destroys the layer while it is still
        // registered with the hub.
        for (int i = 0; i < c.dropped; ++i) layers[i].reset();
        EXPECT_EQ(own.hasVisibleLayers(), c.visible);
        // the hub holds layers weakly, and delivering skips a dropped one
        EXPECT_TRUE(firstDropped.expired());
        // Delivers once more with paused, removed or destroyed layers, which must not crash.
        own.publish(frame(1));
        ownPost.pumpe();
    }
}

// With no frame ever published the picture counts as stale at once, even after 0 seconds.
// Otherwise the age of the last frame decides: 0.4 s is below the limit, 0.6 s above it.
TEST_F(PreviewHubTest, StaleFlushClearsEveryLayerOnlyAfterHalfASecond) {
    struct Case {
        const char* name;
        bool published;
        double waited;
        bool cleared;
    };
    const Case cases[] = {
        {"nothing ever published", false, 0, true},
        {"0.4 s after the last frame", true, 0.4, false},
        {"0.6 s after the last frame", true, 0.6, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        base::ManualClock ownClock;
        test::HandQueue ownMain("main"), ownPost("post"), ownSource("source");
        PreviewHub own(ownMain, ownClock, ownPost, ownSource);
        auto shown = std::make_shared<FakeLayer>();
        auto paused = std::make_shared<FakeLayer>();
        own.addLayer(shown);
        own.addLayer(paused);
        own.pause(paused);
        // Throws away the clear that pausing caused, so the final check sees just what
        // flushIfStale did.
        paused->take();
        if (c.published) {
            own.publish(frame(1));
            ownPost.pumpe();
            shown->take();
        }
        ownClock.advance(c.waited);
        own.flushIfStale();
        const Events expected = c.cleared ? Events{"clear"} : Events{};
        EXPECT_EQ(shown->take(), expected);
        // Paused layers are cleared too, unlike with frames, which skip them.
        EXPECT_EQ(paused->take(), expected);
    }
}

// A picture of one colour, the same in both formats.
const cv::Scalar red(10, 20, 200);
// OpenCV orders channels blue, green, red, so the colour has red 200, green 20 and blue 10.
base::PixelBuffer solidBgra(int width, int height) {
    return test::bgraBufferOf(cv::Mat(height, width, CV_8UC3, red));
}
// Wider sources are scaled to 960 with the height following: 1281 x 721 gives 721 * 960 / 1281 =
// 540.3, so 540. Narrower ones are not enlarged.
TEST_F(PreviewHubTest, SourcePictureIsAtMost960Wide) {
    struct Case {
        const char* name;
        base::PixelBuffer source;
        QSize picture;
    };
    const Case cases[] = {
        {"1920 wide is halved", solidBgra(1920, 1080), {960, 540}},
        {"640 wide is not scaled", solidBgra(640, 480), {640, 480}},
        {"an odd width keeps its aspect", solidBgra(1281, 721), {960, 540}},
        {"NV12 from the camera", test::nv12BufferOf(cv::Mat(1080, 1920, CV_8UC3, red)),
         {960, 540}},
    };
    // Without a viewer the offers below would be dropped and nothing rendered.
    hub.addSourceViewer();
    int imageSignals = 0;
    QObject::connect(&hub.source(), &SourcePreview::imageChanged, [&] { ++imageSignals; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        imageSignals = 0;
        const cv::Rect2d crop(10, 20, 300, 200);
        const cv::Rect2d face(40, 50, 60, 70);
        hub.offerSource(c.source, crop, face);
        // One task renders on the source queue, and it posts one task that updates the picture on
        // the main queue; they must be pumped in this order.
        EXPECT_EQ(sourceQueue.pumpe(), 1);
        EXPECT_EQ(main.pumpe(), 1);
        const SourcePreview& source = hub.source();
        EXPECT_EQ(source.image().size(), c.picture);
        // Size, crop and face stay in the source's own pixels, even though the picture itself is
        // scaled down.
        EXPECT_EQ(source.sourceSize(), QSizeF(c.source.width(), c.source.height()));
        EXPECT_EQ(source.crop(), QRectF(10, 20, 300, 200));
        EXPECT_EQ(source.face(), QRectF(40, 50, 60, 70));
        EXPECT_EQ(imageSignals, 1);
        // the colour survives scaling and conversion
        const QRgb pixel = source.image().pixel(c.picture.width() / 2, c.picture.height() / 2);
        // The tolerance allows for rounding in the NV12 conversion, which does not give back exact
        // values.
        EXPECT_NEAR(qRed(pixel), 200, 4);
        EXPECT_NEAR(qGreen(pixel), 20, 4);
        EXPECT_NEAR(qBlue(pixel), 10, 4);
        EXPECT_EQ(qAlpha(pixel), 255);
    }
}

// At most one render is under way, so a slow one cannot pile up frames. The slot is free again as
// soon as the render ends: the last offer is accepted although the main queue was not pumped.
TEST_F(PreviewHubTest, SourceFramesAreDroppedWithoutViewerOrWhileARenderRuns) {
    const auto source = solidBgra(64, 48);
    hub.offerSource(source, {}, std::nullopt);
    EXPECT_EQ(sourceQueue.wartend(), 0u);

    hub.addSourceViewer();
    hub.offerSource(source, {}, std::nullopt);
    hub.offerSource(source, {}, std::nullopt);  // the first is still in flight
    EXPECT_EQ(sourceQueue.wartend(), 1u);
    sourceQueue.pumpe();
    hub.offerSource(source, {}, std::nullopt);  // done rendering: the next one goes
    EXPECT_EQ(sourceQueue.wartend(), 1u);
}

TEST_F(PreviewHubTest, ViewersLeavingClearThePictureAndLateResultsAreDropped) {
    const auto source = solidBgra(64, 48);
    hub.addSourceViewer();
    // A face is given so that its removal can be checked along with the picture's.
    hub.offerSource(source, {}, cv::Rect2d(1, 2, 3, 4));
    sourceQueue.pumpe();
    main.pumpe();
    ASSERT_FALSE(hub.source().image().isNull());

    // Takes effect at once, without pumping a queue.
    hub.removeSourceViewer();
    EXPECT_TRUE(hub.source().image().isNull());
    EXPECT_FALSE(hub.source().face().has_value());

    // removing below zero stays at zero: one new viewer is enough to get pictures again
    hub.removeSourceViewer();
    hub.addSourceViewer();
    hub.offerSource(source, {}, std::nullopt);
    EXPECT_EQ(sourceQueue.pumpe(), 1);

    // the render finished, but the last viewer left before the result reached the main thread
    hub.removeSourceViewer();
    // Runs the handover of the finished render, which must find no viewer and leave the picture
    // empty.
    main.pumpe();
    EXPECT_TRUE(hub.source().image().isNull());
}

// With its own queues, as the application builds it: frames and source pictures arrive, and
// destroying the hub with work in flight is safe.
TEST(PreviewHubOwnQueues, DeliversAndRendersOnItsOwnThreads) {
    base::ManualClock clock;
    test::HandQueue main("main");
    // Lives outside the block because the hub holds it weakly, and its events are taken from this
    // thread.
    auto layer = std::make_shared<FakeLayer>();
    Events seen;
    {
        PreviewHub hub(main, clock);
        hub.addLayer(layer);
        hub.addSourceViewer();
        hub.publish(frame(5));
        hub.offerSource(solidBgra(1920, 1080), {}, std::nullopt);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Waits for both paths. The frame arrives on the hub's thread, while the source picture
        // appears only when this loop pumps the main queue.
        while ((seen.empty() || hub.source().image().isNull()) &&
               std::chrono::steady_clock::now() < deadline) {
            for (auto& event : layer->take()) seen.push_back(std::move(event));
            if (main.pumpe() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(hub.source().image().width(), 960);
        // Starts new work on both paths right before the hub is destroyed, so its destructor meets
        // a delivery and a render that may still be running.
        hub.publish(frame(6));
        hub.offerSource(solidBgra(64, 48), {}, std::nullopt);
    }
    // Whether frame 6 still reached the layer depends on timing. It is not taken into seen, so the
    // check stays stable.
    EXPECT_EQ(seen, (Events{"frame 5"}));
    main.pumpe();  // a result posted before the hub went is dropped
}

}  // namespace
}  // namespace tessora
