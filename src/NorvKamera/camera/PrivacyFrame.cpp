#include "NorvKamera/camera/PrivacyFrame.h"

#include <tuple>
#include <utility>
#include <variant>

#include <opencv2/core.hpp>

#include "NorvKamera/camera/PipelineLog.h"
#include "base/PixelBufferViews.h"

namespace tessora {

namespace {

constexpr double brightGroundLuma = 0.6;
// A picture behind the sign is toned down so that the sign's light text stays readable.
constexpr double pictureDarkening = 0.12;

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

// The ground of the away sign and how its texts go over it.
std::pair<Image, PrivacyFrame::TextStyle> awayGround(const AwaySign::Face& sign,
                                                     const Image& base, int w, int h) {
    const cv::Rect frame(0, 0, w, h);
    if (const auto* color = std::get_if<AwaySign::Background::Color>(&sign.background.value)) {
        const Backdrop::RGB& rgb = color->rgb;
        // The components are sRGB 0 … 1; the pixels take them clamped.
        return {solid(cv::Scalar(rgb.blue * 255, rgb.green * 255, rgb.red * 255, 255), w, h),
                PrivacyFrame::textStyleOver(rgb)};
    }
    if (std::holds_alternative<AwaySign::Background::Image>(sign.background.value) &&
        sign.imageURL) {
        // A picture that cannot be read shows the camera instead, as a missing one does.
        if (auto picture = PrivacyRenderer::imageBackground(*sign.imageURL, frame)) {
            // Brightness down, saturation kept as it is.
            const double step = pictureDarkening * 255;
            cv::subtract(picture->pixels, cv::Scalar(step, step, step, 0), picture->pixels);
            return {std::move(*picture), PrivacyFrame::shadowed};
        }
    }
    return {PrivacyRenderer::blurredCamera(base, h, frame), PrivacyFrame::shadowed};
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
    if (request.cropper)
        buffer = m_renderer.makePixelBuffer(w, h);
    if (!buffer) {
        pipelineLog.error("Privat-Bild nicht gerechnet, sende nichts");
        return std::nullopt;
    }

    const Image base = basePicture(request.lastLive, w, h);
    Image shown;
    TextStyle style = light;
    switch (request.mode) {
    case PrivacyMode::frozen: shown = base; break;
    case PrivacyMode::away: std::tie(shown, style) = awayGround(request.sign, base, w, h); break;
    case PrivacyMode::black:
    case PrivacyMode::live: shown = solid(opaqueBlack, w, h); break;
    }
    // The buffer is the output rectangle, so rendering cuts the picture to it.
    if (!request.cropper->render(shown, *buffer)) {
        pipelineLog.error("Privat-Bild nicht gerechnet, sende nichts");
        return std::nullopt;
    }
    if (request.mode == PrivacyMode::away)
        PrivacyRenderer::drawSign(request.sign, request.awaySince, style, *buffer);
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

PrivacyFrame::TextStyle PrivacyFrame::textStyleOver(const Backdrop::RGB& ground) {
    const double luma = 0.2126 * ground.red + 0.7152 * ground.green + 0.0722 * ground.blue;
    return luma > brightGroundLuma ? dark : light;
}

}  // namespace tessora
