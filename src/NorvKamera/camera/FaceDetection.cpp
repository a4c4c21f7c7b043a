#include "NorvKamera/camera/FaceDetection.h"

#include <exception>

#include "CameraFraming/FaceDetectionError.h"

namespace tessora {

namespace {

constexpr std::size_t measuredFaces = 4;
// The part of a face box whose brightness counts: without hair, ears and background.
constexpr double lumaInsetX = 0.2;
constexpr double lumaInsetY = 0.15;

}  // namespace

FaceDetection FaceDetection::run(FaceBoxDetector& detector, const LumaMeter& meter,
                                 const base::PixelBuffer& frame, double frameTime) {
    FaceDetection detection;
    detection.frameTime = frameTime;
    detection.sourceSize = cv::Size2d(frame.width(), frame.height());
    try {
        detection.boxes = detector.detect(frame, ImageOrientation::up);
    } catch (const FaceDetectionError&) {
        // A failed search counts as a frame without faces.
    } catch (const std::exception&) {
        // So does one that failed inside OpenCV without being wrapped.
    }
    std::size_t faces = 0;
    for (const FaceBox& box : detection.boxes) {
        if (box.kind != FaceBox::Kind::face)
            continue;
        if (faces++ == measuredFaces)
            break;
        const cv::Rect2d inner(box.rect.x + lumaInsetX * box.rect.width,
                               box.rect.y + lumaInsetY * box.rect.height,
                               box.rect.width * (1 - 2 * lumaInsetX),
                               box.rect.height * (1 - 2 * lumaInsetY));
        if (const auto luma = meter.measure(frame, inner))
            detection.faceLumas.emplace_back(box.rect, *luma);
    }
    detection.frameLuma = meter.measure(frame);
    return detection;
}

}  // namespace tessora
