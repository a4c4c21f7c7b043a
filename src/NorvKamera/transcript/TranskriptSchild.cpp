/*
 * Draws a dark rounded plate with a red dot and white text and places it near the left or right
 * edge of a frame. bild measures the text, derives the plate's size from the frame height, paints
 * it and keeps the result as the only cached picture. The lock covers the cache and the drawing
 * counter, so concurrent callers wait while one draws.
 */
#include "NorvKamera/transcript/TranskriptSchild.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <opencv2/core.hpp>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include "NorvKamera/interpreter/ZudadavizerBild.h"

namespace tessora {

TranskriptSchild::TranskriptSchild(std::string text, double hoehe, double rand, double sicher)
    : text(std::move(text)), hoehe(hoehe), rand(rand), sicher(sicher) {}

// Counts finished drawings only; cached answers and failed attempts do not add to it.
int TranskriptSchild::zeichnungen() const {
    std::lock_guard lock(sperre);
    return m_zeichnungen;
}

std::optional<Image> TranskriptSchild::bild(int width, int height, bool rechts) {
    std::lock_guard lock(sperre);
    if (ebene && ebene->width == width && ebene->height == height && ebene->rechts == rechts)
        return ebene->bild;
    if (width <= 0 || height <= 0) return std::nullopt;

    const double W = width;
    const double H = height;
    // std::round: halves away from zero.
    const int m = static_cast<int>(std::round(H * rand));
    // At least 12 pixels high, so small frames still get a plate.
    const int h = std::max(static_cast<int>(std::round(H * hoehe)), 12);
    const QString beschriftung = QString::fromStdString(text);
    const std::optional<ZudadavizerBild::TextZeile> gemessen =
        ZudadavizerBild::textBild(beschriftung, static_cast<int>(std::round(h * 0.5)));
    if (!gemessen) return std::nullopt;
    const double tw = gemessen->grenzen.width();
    const double p = std::round(h * 0.32);
    const double d = std::round(h * 0.36);
    // Padding, dot, gap, text, padding. With h = 54, p is 17 and d is 19; a text 100 wide gives 17
    // + 19 + 13.6 + 100 + 17 = 166.6, so w is 167.
    const int w = static_cast<int>(std::ceil(p + d + 0.8 * p + std::ceil(tw) + p));
    // Inside a centred 4:3 area of a wide frame, m pixels in from its side.
    const double s = std::min(H * sicher, W);
    // For a 1920 by 1080 frame and sicher 4/3, s is 1440 and the plate starts 240 pixels plus m
    // from the side.
    const double x0 = m + (W - s) * 0.5;
    const int x = static_cast<int>(rechts ? std::round(W - x0 - w) : std::round(x0));

    // The pixels belong to the cv::Mat, so a picture handed out stays valid when the cache moves
    // on; the QImage only paints into them.
    cv::Mat pixels;
    try {
        pixels.create(h, w, CV_8UC4);
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
    // Mat and image share the memory, so the row length must be the Mat's own step.
    QImage leinwand(pixels.data, w, h, static_cast<qsizetype>(pixels.step),
                    QImage::Format_ARGB32_Premultiplied);
    if (leinwand.isNull()) return std::nullopt;
    leinwand.fill(Qt::transparent);

    const double t = h;
    {
        // The inner block ends the painter before the pixels are handed out.
        QPainter maler(&leinwand);
        maler.setRenderHint(QPainter::Antialiasing);
        maler.setPen(Qt::NoPen);
        QPainterPath platte;
        platte.setFillRule(Qt::WindingFill);
        platte.addRoundedRect(QRectF(0, 0, w, t), t / 2, t / 2);
        maler.fillPath(platte, QColor::fromRgbF(0, 0, 0, 0.72));

        const double dS = std::round(t * 0.36);
        const double pS = std::round(t * 0.32);
        maler.setBrush(QColor::fromRgbF(1.0, 0.23, 0.19));
        maler.drawEllipse(QRectF(pS, (t - dS) * 0.5, dS, dS));

        const std::optional<ZudadavizerBild::TextZeile> zeile =
            ZudadavizerBild::textBild(beschriftung, static_cast<int>(std::round(t / 2)));
        if (!zeile) return std::nullopt;
        // The capitals sit centred on the plate.
        const double x = pS + dS + 0.8 * pS - zeile->grenzen.left();
        // y is the text's baseline: with t = 54 and capitals 20 high it lies at 27 + 10 = 37.
        const double y = t / 2 + zeile->capHeight / 2;
        maler.fillPath(zeile->umriss.translated(x, y), Qt::white);
    }

    Image bild{pixels, cv::Point(x, m), cv::Size(width, height)};
    // Reached only after a complete drawing, so a failure leaves the previous picture cached.
    ebene = Ebene{width, height, rechts, bild};
    ++m_zeichnungen;
    return bild;
}

}  // namespace tessora
