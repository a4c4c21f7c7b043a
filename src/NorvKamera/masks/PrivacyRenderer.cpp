#include "NorvKamera/masks/PrivacyRenderer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "NorvKamera/camera/ImageFilters.h"
#include "base/PixelBufferViews.h"

namespace tessora {

namespace {

constexpr double blurDivisor = 22;
constexpr double darkening = 0.25;
constexpr double saturation = 0.6;
// A blur this wide hides what a picture shrunk by sigma ÷ this loses, at a fraction of the cost.
constexpr double sigmaPerShrink = 4;

void blurReplicated(cv::Mat& bgra, double sigma) {
    const int shrink = std::max(1, static_cast<int>(sigma / sigmaPerShrink));
    if (shrink == 1) {
        cv::GaussianBlur(bgra, bgra, cv::Size(), sigma, sigma, cv::BORDER_REPLICATE);
        return;
    }
    cv::Mat small;
    cv::resize(bgra, small,
               cv::Size(std::max(1, bgra.cols / shrink), std::max(1, bgra.rows / shrink)), 0, 0,
               cv::INTER_AREA);
    cv::GaussianBlur(small, small, cv::Size(), sigma / shrink, sigma / shrink,
                     cv::BORDER_REPLICATE);
    cv::resize(small, bgra, bgra.size(), 0, 0, cv::INTER_LINEAR);
}

}  // namespace

PrivacyRenderer::PrivacyRenderer(base::PixelAllocator allocator)
    : m_buffers(std::move(allocator)) {}

std::optional<base::PixelBuffer> PrivacyRenderer::makePixelBuffer(int width, int height) {
    return m_buffers.puffer(width, height);
}

Image PrivacyRenderer::blurredCamera(const Image& image, double referenceLength,
                                     const cv::Rect& rect) {
    Image result;
    result.extent = image.extent;
    const cv::Rect kept = image.region() & rect;
    if (image.pixels.empty() || kept.empty())
        return result;
    // The blur reaches across the whole picture, so it runs before the cut.
    cv::Mat pixels = image.pixels.clone();
    const double sigma = referenceLength / blurDivisor;
    if (std::isfinite(sigma) && sigma > 0)
        blurReplicated(pixels, sigma);
    adjustSaturationContrast(pixels, saturation, 1);
    cv::subtract(pixels, cv::Scalar(darkening * 255, darkening * 255, darkening * 255, 0), pixels);
    result.pixels = pixels(kept - image.origin);
    result.origin = kept.tl();
    return result;
}

std::optional<Image> PrivacyRenderer::imageBackground(const std::filesystem::path& file,
                                                      const cv::Rect& rect) {
    if (rect.empty())
        return std::nullopt;
    const cv::Mat picture = cv::imread(file.string(), cv::IMREAD_COLOR);
    if (picture.empty())
        return std::nullopt;
    const double scale = std::max(static_cast<double>(rect.width) / picture.cols,
                                  static_cast<double>(rect.height) / picture.rows);
    const cv::Size scaled(std::max(rect.width, static_cast<int>(std::ceil(picture.cols * scale))),
                          std::max(rect.height, static_cast<int>(std::ceil(picture.rows * scale))));
    cv::Mat filled;
    cv::resize(picture, filled, scaled, 0, 0, cv::INTER_AREA);
    const cv::Rect centre((scaled.width - rect.width) / 2, (scaled.height - rect.height) / 2,
                          rect.width, rect.height);
    Image image;
    cv::cvtColor(filled(centre), image.pixels, cv::COLOR_BGR2BGRA);
    image.origin = rect.tl();
    image.extent = {rect.x + rect.width, rect.y + rect.height};
    return image;
}

void PrivacyRenderer::drawSign(const AwaySign::Face& face, double /*awaySince*/, int textStyle,
                               base::PixelBuffer& buffer) {
    // QFont aborts without a GUI application; a missing sign is better than a crash.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
        return;
    QImage canvas = base::imageView(buffer);
    if (canvas.isNull())
        return;
    const int w = canvas.width();
    const int h = canvas.height();
    const QColor ink = textStyle == 2 ? QColor(26, 26, 26) : QColor(255, 255, 255);

    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const auto drawText = [&](const QRect& box, int flags, const QString& text) {
        if (textStyle == 0) {
            const int offset = std::max(1, h / 360);
            painter.setPen(QColor(0, 0, 0, 150));
            painter.drawText(box.translated(offset, offset), flags, text);
        }
        painter.setPen(ink);
        painter.drawText(box, flags, text);
    };

    QFont title = painter.font();
    title.setPixelSize(std::max(8, h * 7 / 100));
    title.setBold(true);
    painter.setFont(title);
    const int gap = h / 60;
    drawText(QRect(0, 0, w, h / 2 - gap), Qt::AlignHCenter | Qt::AlignBottom | Qt::TextWordWrap,
             QString::fromStdString(face.title));

    QFont detail = painter.font();
    detail.setPixelSize(std::max(6, h * 4 / 100));
    detail.setBold(false);
    painter.setFont(detail);
    drawText(QRect(0, h / 2 + gap, w, h / 2 - gap),
             Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
             QString::fromStdString(face.detail));
}

}  // namespace tessora
