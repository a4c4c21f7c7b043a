#include "NorvKamera/camera/PrivacyFrame.h"

#include <utility>

#include <opencv2/core.hpp>

#include "NorvKamera/camera/PipelineLog.h"
#include "base/PixelBufferViews.h"

namespace tessora {

namespace {

const cv::Scalar opaqueBlack(0, 0, 0, 255);

// An opaque picture of one colour over (0, 0, w, h).
Image solid(const cv::Scalar& bgra, int w, int h) {
    return {cv::Mat(h, w, CV_8UC4, bgra), {0, 0}, {w, h}};
}

// The last live picture as it was sent, or black. Only BGRA pictures can be shown as they are;
// every live picture the pipeline renders is one.
Image basePicture(const base::PixelBuffer* lastLive, int w, int h) {
    if (lastLive != nullptr && lastLive->format() == base::PixelFormat::bgra &&
        !lastLive->isEmpty())
        return {base::matView(*lastLive), {0, 0}, {lastLive->width(), lastLive->height()}};
    return solid(opaqueBlack, w, h);
}

}  // namespace

PrivacyFrame::PrivacyFrame(base::PixelAllocator allocator) : m_renderer(std::move(allocator)) {}

std::optional<base::PixelBuffer> PrivacyFrame::render(
    const std::optional<base::PixelBuffer>& picture, const Request& request) {
    if (request.mode == PrivacyMode::live) {
        if (picture)
            return picture;
        if (request.lastLive)
            return *request.lastLive;
        return std::nullopt;
    }
    if (m_cached && m_cached->mode == request.mode && m_cached->sign == request.sign &&
        m_cached->size == request.output)
        return m_cached->buffer;

    const int w = static_cast<int>(request.output.width);
    const int h = static_cast<int>(request.output.height);
    std::optional<base::PixelBuffer> buffer;
    if (request.cropper) {
        const Image base = basePicture(request.lastLive, w, h);
        if (request.mode == PrivacyMode::away) {
            // The sign preview composes its frames the same way.
            buffer = m_renderer.composeSignFrame(request.sign, request.awaySince, base, w, h);
        } else if ((buffer = m_renderer.makePixelBuffer(w, h))) {
            const Image shown =
                request.mode == PrivacyMode::frozen ? base : solid(opaqueBlack, w, h);
            // The buffer is the output rectangle, so rendering cuts the picture to it.
            if (!request.cropper->render(shown, *buffer))
                buffer.reset();
        }
    }
    if (!buffer) {
        pipelineLog.error("Privat-Bild nicht gerechnet, sende nichts");
        return std::nullopt;
    }
    m_cached = Entry{request.mode, request.sign, request.output, *buffer};
    return buffer;
}

bool PrivacyFrame::showsAI(bool autoAway, PrivacyMode privacy, bool hasLastLive,
                           bool lastLiveAI) {
    if (!autoAway && privacy == PrivacyMode::black)
        return false;
    return hasLastLive && lastLiveAI;
}

double PrivacyFrame::awayTime(PrivacyMode chosen, double awaySince, double autoAwaySince) {
    return chosen == PrivacyMode::away ? awaySince : autoAwaySince;
}

}  // namespace tessora
