#include "NorvKamera/backgrounds/BackgroundCompositor.h"

namespace tessora {

void BackgroundCompositor::reset() {
    maskMs = 0;
    maskTimes.clear();
    maskAgeMs = 0;
    ++m_generation;
}

void BackgroundCompositor::process(const base::PixelBuffer& /*frame*/,
                                   const std::optional<cv::Rect2d>& /*region*/,
                                   base::Executor& /*pipelineQueue*/, double /*frameTime*/) {}

std::optional<Image> BackgroundCompositor::backgroundImage(
    const Image& /*camera*/, int /*outputWidth*/, int /*outputHeight*/, const cv::Rect2d& /*crop*/,
    int /*sourceWidth*/, int /*sourceHeight*/, double /*frameTime*/,
    const ImageFilter& /*shapeStep*/) {
    return std::nullopt;
}

}  // namespace tessora
