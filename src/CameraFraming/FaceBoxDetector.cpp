#include "CameraFraming/FaceBoxDetector.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "CameraFraming/HaarRectangleSource.h"
#include "base/PixelBufferViews.h"

namespace tessora {

namespace {

// Upper bodies count from half confidence on (with the Haar source: three grouped raw hits).
constexpr float minUpperBodyConfidence = 0.5f;

bool isQuarterTurn(ImageOrientation orientation) {
    return orientation == ImageOrientation::right || orientation == ImageOrientation::left;
}

// A box found in the turned picture (fractions, bottom-left origin) as the same fractions of the
// stored frame. Worked on top-left fractions, where a quarter turn is a swap and a flip.
cv::Rect2d toStoredFrame(const cv::Rect2d& found, ImageOrientation orientation) {
    const double x = found.x;
    const double y = 1 - found.y - found.height;
    const double w = found.width;
    const double h = found.height;
    cv::Rect2d stored{x, y, w, h};
    switch (orientation) {
    case ImageOrientation::up: break;
    // turned clockwise: the turned picture's left edge was the stored bottom
    case ImageOrientation::right: stored = {y, 1 - x - w, h, w}; break;
    case ImageOrientation::down: stored = {1 - x - w, 1 - y - h, w, h}; break;
    // turned counter-clockwise: the turned picture's left edge was the stored top
    case ImageOrientation::left: stored = {1 - y - h, x, h, w}; break;
    }
    stored.y = 1 - stored.y - stored.height;
    return stored;
}

// Fractions with the origin at the bottom left to pixels with the origin at the top left.
cv::Rect2d toPixels(const cv::Rect2d& b, double width, double height) {
    return {b.x * width, (1 - (b.y + b.height)) * height, b.width * width, b.height * height};
}

}  // namespace

FaceBoxDetector::FaceBoxDetector() : FaceBoxDetector(std::make_unique<HaarRectangleSource>()) {}

FaceBoxDetector::FaceBoxDetector(std::unique_ptr<FaceRectangleSource> source)
    : m_source(std::move(source)) {}

FaceBoxDetector::~FaceBoxDetector() = default;

std::vector<FaceBox> FaceBoxDetector::detect(const base::PixelBuffer& frame,
                                             ImageOrientation orientation) {
    if (frame.isEmpty())
        return {};
    const double width = frame.width();
    const double height = frame.height();
    const cv::Mat& grey = uprightGrey(frame, orientation);

    std::vector<FaceBox> boxes;
    for (const FoundRectangle& found : m_source->faces(grey)) {
        const cv::Rect2d rect = toPixels(toStoredFrame(found.box, orientation), width, height);
        if (rect.height >= minFaceHeight * height)
            boxes.push_back({rect, found.confidence, FaceBox::Kind::face});
    }
    if (!boxes.empty() || !detectUpperBody)
        return boxes;

    for (const FoundRectangle& found : m_source->upperBodies(grey)) {
        if (found.confidence >= minUpperBodyConfidence) {
            boxes.push_back({toPixels(toStoredFrame(found.box, orientation), width, height),
                             found.confidence, FaceBox::Kind::upperBody});
        }
    }
    return boxes;
}

const cv::Mat& FaceBoxDetector::uprightGrey(const base::PixelBuffer& frame,
                                            ImageOrientation orientation) {
    // NV12 carries the grey picture already: its Y plane.
    cv::Mat source = base::matView(frame, 0);
    if (frame.format() == base::PixelFormat::bgra) {
        cv::cvtColor(source, m_grey, cv::COLOR_BGRA2GRAY);
        source = m_grey;
    }

    const int upright = isQuarterTurn(orientation) ? frame.width() : frame.height();
    if (upright > greyHeight) {
        const double scale = static_cast<double>(greyHeight) / upright;
        const cv::Size size{std::max(1, static_cast<int>(std::lround(frame.width() * scale))),
                            std::max(1, static_cast<int>(std::lround(frame.height() * scale)))};
        cv::resize(source, m_scaled, size, 0, 0, cv::INTER_AREA);
        source = m_scaled;
    }
    cv::equalizeHist(source, m_equalized);

    switch (orientation) {
    case ImageOrientation::up: return m_equalized;
    case ImageOrientation::right: cv::rotate(m_equalized, m_turned, cv::ROTATE_90_CLOCKWISE); break;
    case ImageOrientation::down: cv::rotate(m_equalized, m_turned, cv::ROTATE_180); break;
    case ImageOrientation::left:
        cv::rotate(m_equalized, m_turned, cv::ROTATE_90_COUNTERCLOCKWISE);
        break;
    }
    return m_turned;
}

}  // namespace tessora
