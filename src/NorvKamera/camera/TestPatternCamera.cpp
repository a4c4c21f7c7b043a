/*
 * Draws moving colour bars, a circling disc and a frame counter into NV12 buffers and delivers
 * them as a camera would. The device begins with the first listed format; applyFormat sets size
 * and pace, startStreaming makes a buffer pool of that size and starts a thread, and that thread
 * takes, draws and hands on one buffer per beat until stopStreaming. Format, duration, events and
 * pool are plain members which the thread reads without a lock, so they may change only while it
 * is stopped.
 */
#include "NorvKamera/camera/TestPatternCamera.h"

#include <cerrno>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>

#include <opencv2/imgproc.hpp>

#include "NorvKamera/camera/Nv12Converter.h"
#include "NorvKamera/camera/StreamThread.h"
#include "base/HostClock.h"
#include "base/PixelBufferPool.h"
#include "base/PixelBufferViews.h"

namespace tessora {

namespace {

struct Bar {
    std::uint8_t y, cb, cr;
};
// White, yellow, cyan, green, magenta, red, blue, black at video range (BT.601).
constexpr Bar bars[] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                        {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128}};
constexpr int barCount = static_cast<int>(std::size(bars));
// The bars cross the picture once in this many frames.
constexpr int framesPerCrossing = 240;
constexpr int framesPerTurn = 300;  // of the disc

// Shortest and longest duration are the same, so each format has one fixed rate; a rate of 60
// means 1/60 s per frame.
CameraFormat patternFormat(int width, int height, std::uint32_t rate) {
    const FrameInterval each{1, rate};
    return {CameraPixelFormat::nv12, width, height, {{each, each}}};
}

const std::vector<CameraFormat>& patternFormats() {
    static const std::vector<CameraFormat> formats = {patternFormat(1920, 1080, 30),
                                                      patternFormat(1280, 720, 60),
                                                      patternFormat(640, 480, 30)};
    return formats;
}

class TestPatternDevice final : public CameraDevice {
public:
    ~TestPatternDevice() override { stopStreaming(); }

    const std::string& id() const override { return m_id; }

    base::Expected<void, std::error_code> applyFormat(
        const CameraFormat& format, std::optional<FrameInterval> frameDuration) override {
        // Has to be read before the stop, because afterwards isRunning can no longer tell whether
        // to start again.
        const bool restart = m_thread.isRunning();
        stopStreaming();
        m_format = format;
        // A missing or invalid duration falls back to the shortest one of the format's first
        // range, and to 1/30 s if the format lists no range.
        m_duration = frameDuration && frameDuration->isValid()
                         ? *frameDuration
                         : format.frameRateRanges.empty() ? FrameInterval{1, 30}
                                                          : format.frameRateRanges.front().minFrameDuration;
        // The events are passed by value, so the member is copied before startStreaming moves the
        // copy back into it, and the receiver survives a change of format.
        if (restart) return startStreaming(m_events);
        return {};
    }

    base::Expected<void, std::error_code> startStreaming(CameraStreamEvents events) override {
        // A second start succeeds without effect: the running thread keeps the events it already
        // uses.
        if (m_thread.isRunning()) return {};
        m_events = std::move(events);
        // The pool is made before the thread starts, because run dereferences m_pool without a
        // check.
        auto pool = nv12Pool(m_format.width, m_format.height);
        if (!pool) return base::unexpected(pool.error());
        m_pool = std::move(*pool);
        m_thread.start([this] { run(); });
        return {};
    }

    void stopStreaming() override { m_thread.stop(); }
    bool isStreaming() const override { return m_thread.isRunning(); }

    ActiveCameraFormat activeFormat() const override {
        return {m_format.width, m_format.height, m_duration};
    }

private:
    void run() {
        const double period = m_duration.seconds();
        const std::string text = "NV12 " + std::to_string(m_format.width) + "x" +
                                 std::to_string(m_format.height) + " –/–/–";
        double due = base::HostClock::monotonicSeconds();
        // The index counts beats, not delivered frames, so a dropped frame shows up as a gap in
        // the drawn counter.
        for (long index = 0; m_thread.sleepUntil(due); ++index) {
            if (auto buffer = m_pool->take()) {
                TestPatternCamera::draw(*buffer, index);
                // The frame is given the planned time rather than the time drawing ended, which
                // keeps the stamps evenly spaced as long as the loop keeps up.
                m_events.onFrame(CapturedFrame{std::move(*buffer), due, text, {}});
            } else {
                m_events.onDrop("keine Puffer");
            }
            due += period;
            // after a stall, start the beat again instead of racing to catch up
            const double now = base::HostClock::monotonicSeconds();
            // With a period of 33 ms, a next beat that is 20 ms overdue is kept and caught up; one
            // that is 100 ms overdue moves to the present and the missed beats are skipped.
            if (due < now - period) due = now;
        }
    }

    std::string m_id = TestPatternCamera::deviceID;
    CameraFormat m_format = patternFormats().front();
    FrameInterval m_duration{1, 30};
    CameraStreamEvents m_events;
    std::optional<base::PixelBufferPool> m_pool;
    StreamThread m_thread;  // last, so that it is joined before the rest goes
};

}  // namespace

std::vector<CameraDescription> TestPatternCamera::devices() {
    return {{deviceID, deviceName, deviceName, false, patternFormats()}};
}

base::Expected<std::unique_ptr<CameraDevice>, std::error_code> TestPatternCamera::open(
    const std::string& id) {
    if (id != deviceID) return base::unexpected(posixError(ENODEV));
    return std::unique_ptr<CameraDevice>(std::make_unique<TestPatternDevice>());
}

void TestPatternCamera::draw(const base::PixelBuffer& buffer, long index) {
    // Plane 0 holds one brightness byte per pixel, plane 1 one Cb/Cr pair per 2x2 pixels, so every
    // shape is drawn twice, the second time at half the coordinates.
    cv::Mat luma = base::matView(buffer, 0);
    cv::Mat chroma = base::matView(buffer, 1);
    const int width = buffer.width();
    const int height = buffer.height();

    // At width 1920, frame 60 gives a shift of 480, so the leftmost pixel falls into bar 480 * 8 /
    // 1920 = 2, cyan. The index must not be negative, or the bar lookup could leave the array.
    const int shift = static_cast<int>((index % framesPerCrossing) * width / framesPerCrossing);
    cv::Mat lumaRow(1, width, CV_8UC1);
    cv::Mat chromaRow(1, width / 2, CV_8UC2);
    for (int x = 0; x < width; ++x) {
        const Bar& bar = bars[((x + shift) % width) * barCount / width];
        lumaRow.at<std::uint8_t>(0, x) = bar.y;
        // Each colour pair is taken from the even column, so a bar edge on an odd column changes
        // colour one pixel later than brightness.
        if (x % 2 == 0) chromaRow.at<cv::Vec2b>(0, x / 2) = cv::Vec2b(bar.cb, bar.cr);
    }
    // The bars do not vary from top to bottom, so one finished row serves all. Size and type match
    // the target row, so copyTo writes into the buffer instead of allocating.
    for (int y = 0; y < height; ++y) lumaRow.copyTo(luma.row(y));
    for (int y = 0; y < height / 2; ++y) chromaRow.copyTo(chroma.row(y));

    // the disc walks a circle around the middle
    const double angle = 2 * std::numbers::pi * static_cast<double>(index % framesPerTurn) /
                         framesPerTurn;
    const int radius = height / 8;
    // At 1280x720 the centre swings 320 pixels sideways and 180 up and down, and with a radius of
    // 90 the disc stays inside the picture.
    const cv::Point centre(width / 2 + static_cast<int>(std::cos(angle) * width / 4),
                           height / 2 + static_cast<int>(std::sin(angle) * height / 4));
    cv::circle(luma, centre, radius, cv::Scalar(235), cv::FILLED, cv::LINE_AA);
    // 128 is neutral chroma; without this the disc would be tinted by the bars behind it.
    cv::circle(chroma, centre / 2, radius / 2, cv::Scalar(128, 128), cv::FILLED);

    const std::string counter = std::to_string(index);
    const double scale = height / 360.0;
    const int thickness = std::max(1, height / 180);
    int baseline = 0;
    const cv::Size size =
        cv::getTextSize(counter, cv::FONT_HERSHEY_SIMPLEX, scale, thickness, &baseline);
    // The margin is height / 30 on each side, hence height / 15 in the sums. The baseline is added
    // because getTextSize leaves it out of the height.
    const cv::Rect box(height / 30, height / 30, size.width + height / 15,
                       size.height + baseline + height / 15);
    cv::rectangle(luma, box, cv::Scalar(16), cv::FILLED);
    // The extra sample covers the box edge when halving rounds down.
    cv::rectangle(chroma, cv::Rect(box.x / 2, box.y / 2, box.width / 2 + 1, box.height / 2 + 1),
                  cv::Scalar(128, 128), cv::FILLED);
    // putText takes the lower left corner of the text, so the text height is added to the top
    // margin.
    cv::putText(luma, counter,
                cv::Point(box.x + height / 30, box.y + height / 30 + size.height),
                cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(235), thickness, cv::LINE_AA);
}

}  // namespace tessora
