// vcam-feed: finds the camera extension as the app does, starts its sink stream and feeds it from
// the test-pattern camera through the frame pipeline, or with a solid colour, until SIGINT or
// SIGTERM. Every property change is printed as "demand 1 format 1280x720@30 clients pw-grab".
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "FeedOptions.h"
#include "NorvKamera/camera/CameraCapture.h"
#include "NorvKamera/camera/CameraInfo.h"
#include "NorvKamera/camera/FramePipeline.h"
#include "NorvKamera/camera/TestPatternCamera.h"
#include "NorvKamera/camera/VirtualCameraSink.h"
#include "base/HostClock.h"
#include "base/PixelBufferViews.h"
#include "base/SerialQueue.h"

namespace tessora::vcamfeed {

namespace {

// How long we look for an extension that is still coming up.
constexpr double findSeconds = 5;
// With findSeconds at 5 this makes about 20 tries before giving up.
constexpr auto findRetry = std::chrono::milliseconds(250);

// The one stop signal for the whole program: set by the signal handler and by the property
// listener, read by the search and both feeding loops. It is atomic because these run in different
// contexts.
std::atomic<bool> stopRequested = false;

// Only sets the flag, since printing or taking a lock is not allowed in a signal handler. The
// loops notice it on their next round.
extern "C" void requestStop(int) { stopRequested = true; }

// The three words are always printed; an unknown demand or format leaves its place empty, and
// client names are joined with commas.
std::string propertiesLine(const VirtualCameraSink& sink) {
    const auto demand = sink.demand();
    std::string clients;
    for (const std::string& name : sink.clients())
        clients += (clients.empty() ? "" : ",") + name;
    return "demand " + (demand ? std::to_string(*demand) : std::string()) + " format " +
           sink.stringProperty(VirtualCameraSink::formatProperty).value_or("") + " clients " +
           clients;
}

// Holds frames back during the pause, so the extension sees the gap a stalled app would leave.
class PausingSink final : public FrameSink {
public:
    // The pause is timed from this construction, which run does once the sink has started, so the
    // search for the extension doesn't count.
    PausingSink(std::shared_ptr<VirtualCameraSink> sink, const FeedOptions& options)
        : m_sink(std::move(sink)), m_options(options), m_start(base::HostClock::monotonicSeconds()) {}

    // The pause works by reporting a stopped sink: with 3 seconds after and 2 seconds for, this is
    // false from 3 up to, but not including, 5. enqueue has no such check, so a caller must ask
    // here first, as feedSolid does.
    bool isRunning() const override {
        return m_sink->isRunning() &&
               !m_options.pausedAt(base::HostClock::monotonicSeconds() - m_start);
    }
    bool enqueue(SampleBuffer sample) override { return m_sink->enqueue(std::move(sample)); }
    std::shared_ptr<base::PixelBufferPool> framePool() const override { return m_sink->framePool(); }

private:
    std::shared_ptr<VirtualCameraSink> m_sink;
    // A reference, so the options must outlive this object; main holds them until run returns.
    const FeedOptions& m_options;
    double m_start;
};

// One picture in the solid colour. solidBgr must be set, as it is read without a check; run comes
// here only in that case.
base::PixelBuffer solidFrame(const FrameSink& sink, const FeedOptions& options) {
    const int width = static_cast<int>(options.format.width);
    const int height = static_cast<int>(options.format.height);
    std::optional<base::PixelBuffer> buffer;
    // The sink's own slots when they fit, so that sending copies nothing.
    if (auto pool = sink.framePool(); pool && pool->width() == width && pool->height() == height) {
        // If no slot can be taken, `buffer` stays empty and the code below makes a buffer of its
        // own, so the frame is still sent, at the price of a copy.
        if (auto taken = pool->take())
            buffer = std::move(*taken);
    }
    if (!buffer) {
        auto made = base::PixelBuffer::create(base::PixelFormat::bgra, width, height);
        if (!made)
            return {};
        buffer = std::move(*made);
    }
    const auto& bgr = *options.solidBgr;
    // BGRA order with alpha 255, so the picture is opaque.
    base::matView(*buffer).setTo(cv::Scalar(bgr[0], bgr[1], bgr[2], 255));
    return *buffer;
}

// Sends one frame per period until a stop is asked for. While the sink isn't running no frame is
// drawn, but the beat goes on.
void feedSolid(FrameSink& sink, const FeedOptions& options) {
    const base::SystemClock clock;
    const auto period = std::chrono::duration<double>(1.0 / static_cast<double>(options.format.fps));
    auto next = std::chrono::steady_clock::now();
    while (!stopRequested) {
        if (sink.isRunning()) {
            if (auto sample =
                    VirtualCameraSink::sampleBuffer(solidFrame(sink, options), options.format.fps, clock))
                sink.enqueue(std::move(*sample));
        }
        // Counted from the last target, not from now, so the time for drawing doesn't add up to a
        // slower rate: at 30 frames the targets stay about 33.3 ms apart. After a delay the sleeps
        // return at once until the beat has caught up.
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
        std::this_thread::sleep_until(next);
    }
}

// Runs the test-pattern camera through the pipeline into the sink until a stop is asked for. The
// frames flow on the queues; this thread only waits.
int feedTestPattern(const std::shared_ptr<FrameSink>& sink, const FeedOptions& options) {
    PipelineConfig config;
    config.framing = FramingMode::off();
    config.output = options.format;
    auto pipeline = FramePipeline::create();
    pipeline->setConfig(config);
    pipeline->setSink(sink);
    auto capture = CameraCapture::create(std::make_shared<TestPatternCamera>(), pipeline->queue());
    capture->setDelegate(pipeline);
    std::optional<CaptureResult> started;
    // start is called on the capture's session queue, and sync waits for that call, so the result
    // can be looked at right after it.
    capture->sessionQueue().sync([&] {
        capture->start(TestPatternCamera::deviceID, std::nullopt, options.format.fps,
                       [&](const CaptureResult& result) { started = result; });
    });
    // Two failures: no result has come, or the result holds an error. The message tells them
    // apart.
    if (!started || !*started) {
        capture->stop();
        std::fprintf(stderr, "vcam-feed: Testbild startet nicht: %s\n",
                     started ? started->error().logText().c_str() : "keine Antwort");
        return 1;
    }
    while (!stopRequested)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The source stops first, so no new frames come in. Each empty sync then waits for the work
    // queued before it, and the pipeline queue gets a second turn after detection for anything
    // handed back to it. Only then is the sink taken away, and the last sync waits until that has
    // been dealt with.
    capture->stop();
    capture->sessionQueue().sync([] {});
    pipeline->queue().sync([] {});
    pipeline->detectQueue().sync([] {});
    pipeline->queue().sync([] {});
    pipeline->setSink(nullptr);
    pipeline->queue().sync([] {});
    return 0;
}

int run(const FeedOptions& options) {
    VirtualCameraSink::Options sinkOptions;
    sinkOptions.socketDirectory = options.socketDirectory;
    sinkOptions.frameWidth = static_cast<int>(options.format.width);
    sinkOptions.frameHeight = static_cast<int>(options.format.height);
    std::shared_ptr<VirtualCameraSink> sink;
    // Taken from the monotonic clock, so setting the system time neither shortens nor prolongs the
    // search.
    const double giveUp = base::HostClock::monotonicSeconds() + findSeconds;
    while (!(sink = VirtualCameraSink::find(virtualCameraDeviceID, sinkOptions))) {
        // SIGINT or SIGTERM also ends the search, with the same message and code as a timeout.
        if (stopRequested || base::HostClock::monotonicSeconds() > giveUp) {
            std::fprintf(stderr, "vcam-feed: keine virtuelle Kamera gefunden\n");
            return 1;
        }
        std::this_thread::sleep_for(findRetry);
    }

    base::SerialQueue printer("software.ombrelon.tessora.vcam-feed");
    // The state before any change. It is flushed because standard output is buffered when it goes
    // to a pipe, and a reading script would otherwise wait for it.
    std::printf("%s\n", propertiesLine(*sink).c_str());
    std::fflush(stdout);
    // A raw pointer, as a shared one held by the sink's own listener could keep the sink alive. It
    // stays valid because `sink` lives until the listeners are removed and the printer has
    // stopped.
    sink->listen(printer, [raw = sink.get()](const std::vector<std::string>&) {
        std::printf("%s\n", propertiesLine(*raw).c_str());
        // A lost extension ends the feeding in the same way as a signal, through the shared flag.
        if (raw->isLost()) {
            std::printf("extension gone\n");
            stopRequested = true;
        }
        std::fflush(stdout);
    });

    if (const int status = sink->start(); status != 0) {
        std::printf("start returned %d (%s)\n", status, std::strerror(status));
        std::fflush(stdout);
        // Needed on this early way out too, since the callback uses the sink that is about to go
        // away.
        sink->removeListeners();
        printer.stop();
        return 1;
    }

    auto gate = std::make_shared<PausingSink>(sink, options);
    int result = 0;
    if (options.solidBgr)
        feedSolid(*gate, options);
    else
        result = feedTestPattern(gate, options);
    // Feeding is over here. The listeners and then their queue go before `sink` leaves scope, and
    // the counters are read after the stop, so they hold the final numbers.
    sink->stop();
    sink->removeListeners();
    printer.stop();
    const auto counters = sink->counters();
    std::fprintf(stderr, "vcam-feed: %llu Bilder gesendet, %llu davon kopiert\n",
                 static_cast<unsigned long long>(counters.framesSent),
                 static_cast<unsigned long long>(counters.framesCopied));
    // Losing the extension counts as a failure even though the feeding loop ended normally; a stop
    // by signal gives 0.
    return sink->isLost() ? 1 : result;
}

}  // namespace

}  // namespace tessora::vcamfeed

int main(int argc, char** argv) {
    using namespace tessora::vcamfeed;
    const auto options = parse(std::vector<std::string>(argv + 1, argv + argc));
    if (!options) {
        std::fprintf(stderr,
                     "vcam-feed: %s\nAufruf: vcam-feed --format WxH@F [--solid R,G,B] "
                     "[--pause-after S --pause-for S] [--socket-dir DIR]\n",
                     options.error().c_str());
        // 2 is for a wrong command line, 1 for a failure while running.
        return 2;
    }
    // Set before run, so that a signal during the search for the extension is noticed as well.
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    return run(*options);
}
