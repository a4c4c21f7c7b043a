#include "NorvKamera/camera/PrivacyFrame.h"

#include <utility>

#include "NorvKamera/camera/PipelineLog.h"
#include "base/PixelBufferViews.h"

namespace tessora {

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

    std::optional<base::PixelBuffer> buffer;
    if (request.cropper)
        buffer = m_renderer.makePixelBuffer(static_cast<int>(request.output.width),
                                            static_cast<int>(request.output.height));
    if (!buffer) {
        pipelineLog.error("Privat-Bild nicht gerechnet, sende nichts");
        return std::nullopt;
    }
    base::matView(*buffer).setTo(cv::Scalar(0, 0, 0, 255));
    m_cached = Entry{request.mode, request.sign, request.output, *buffer};
    return buffer;
}

bool PrivacyFrame::showsAI(bool autoAway, PrivacyMode privacy, bool hasLastLive,
                           bool lastLiveAI) {
    if (!autoAway && privacy == PrivacyMode::black)
        return false;
    return hasLastLive && lastLiveAI;
}

}  // namespace tessora
