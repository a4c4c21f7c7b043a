#include "CameraFraming/FrameCropper.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstdint>

#include <opencv2/imgproc.hpp>

#include "base/PixelBufferViews.h"

namespace tessora {

namespace {

using base::PixelBuffer;
using base::PixelFormat;

bool sideInRange(std::int64_t side) {
    return side >= FrameCropper::minimumSide && side <= FrameCropper::maximumSide;
}

// Pixel coordinates are made from the crop, so NaN, infinities and empty crops must never get
// that far: they stand for the whole source.
cv::Rect2d usableCrop(const cv::Rect2d& crop, const PixelBuffer& source) {
    const bool usable = std::isfinite(crop.x) && std::isfinite(crop.y) &&
                        std::isfinite(crop.x + crop.width) && std::isfinite(crop.y + crop.height) &&
                        crop.width > 0 && crop.height > 0;
    return usable ? crop : cv::Rect2d(0, 0, source.width(), source.height());
}

struct Span {
    int begin;
    int end;
};

// The pixels along one side that a crop from start over length reads, with the margin, inside
// 0…side and never empty: a crop wholly outside keeps the edge pixels it repeats.
Span spanRead(double start, double length, int side, bool evenBounds) {
    const double lo = std::clamp(std::floor(start) - FrameCropper::margin, 0.0, side - 1.0);
    const double hi =
        std::clamp(std::ceil(start + length) + FrameCropper::margin, lo + 1, double(side));
    Span span{static_cast<int>(lo), static_cast<int>(hi)};
    if (evenBounds) {
        // NV12 shares one chroma pair between two columns and two rows; the side itself is even.
        span.begin &= ~1;
        span.end += span.end & 1;
    }
    return span;
}

}  // namespace

base::Expected<FrameCropper, FramingError> FrameCropper::create(const OutputFormat& output,
                                                                base::PixelAllocator allocator) {
    if (!sideInRange(output.width) || !sideInRange(output.height) || output.framesPerSecond < 1)
        return base::unexpected(FramingError::pixelBufferPool(EINVAL));
    auto pool = base::PixelBufferPool::create({
        .format = PixelFormat::bgra,
        .width = static_cast<int>(output.width),
        .height = static_cast<int>(output.height),
        .minimumCount = poolCount,
        .allocator = std::move(allocator),
    });
    if (!pool)
        return base::unexpected(FramingError::pixelBufferPool(base::status(pool.error())));
    return FrameCropper(output, std::move(*pool));
}

Image FrameCropper::prepare(const PixelBuffer& source, const cv::Rect2d& crop,
                            const ImageFilter& filter) {
    const bool nv12 = source.format() == PixelFormat::nv12;
    const Span columns = spanRead(crop.x, crop.width, source.width(), nv12);
    const Span rows = spanRead(crop.y, crop.height, source.height(), nv12);
    const cv::Rect part(columns.begin, rows.begin, columns.end - columns.begin,
                        rows.end - rows.begin);

    Image image;
    image.origin = part.tl();
    image.extent = {source.width(), source.height()};
    if (!nv12 && !filter) {
        image.pixels = base::matView(source)(part);
        return image;
    }
    if (m_scratch.cols < part.width || m_scratch.rows < part.height) {
        m_scratch.create(std::max(m_scratch.rows, part.height),
                         std::max(m_scratch.cols, part.width), CV_8UC4);
    }
    // A view of the right size and type, so the conversions below write into it in place.
    image.pixels = m_scratch(cv::Rect(0, 0, part.width, part.height));
    if (nv12) {
        const cv::Rect chroma(part.x / 2, part.y / 2, part.width / 2, part.height / 2);
        cv::cvtColorTwoPlane(base::matView(source, 0)(part), base::matView(source, 1)(chroma),
                             image.pixels, cv::COLOR_YUV2BGRA_NV12);
    } else {
        // The filter works in place, and the source frame is shared with other stages.
        base::matView(source)(part).copyTo(image.pixels);
    }
    if (filter) {
        filter(image);
        assert(image.pixels.type() == CV_8UC4);
    }
    return image;
}

void FrameCropper::warp(const Image& part, const cv::Rect2d& crop, cv::Mat& target) const {
    // Output pixel centre u + 0.5 lands on source position crop.x + (u + 0.5) · scale, whose
    // pixel index is that minus 0.5; then into the part's own coordinates.
    const double sx = crop.width / static_cast<double>(m_output.width);
    const double sy = crop.height / static_cast<double>(m_output.height);
    const cv::Matx23d toSource(sx, 0, crop.x + 0.5 * sx - 0.5 - part.origin.x,  //
                               0, sy, crop.y + 0.5 * sy - 0.5 - part.origin.y);
    // The same size at whole-pixel bounds (the whole frame, mostly) samples every pixel exactly:
    // a copy gives the very same result at a fraction of the cost.
    if (sx == 1 && sy == 1 && toSource(0, 2) == std::floor(toSource(0, 2)) &&
        toSource(1, 2) == std::floor(toSource(1, 2))) {
        const cv::Rect read(static_cast<int>(toSource(0, 2)), static_cast<int>(toSource(1, 2)),
                            target.cols, target.rows);
        if ((read & cv::Rect(0, 0, part.pixels.cols, part.pixels.rows)) == read) {
            part.pixels(read).copyTo(target);
            return;
        }
    }
    cv::warpAffine(part.pixels, target, toSource, target.size(),
                   cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
}

Image FrameCropper::image(const PixelBuffer& source, const cv::Rect2d& crop,
                          const ImageFilter& filter) {
    Image output;
    output.extent = {static_cast<int>(m_output.width), static_cast<int>(m_output.height)};
    if (source.isEmpty())
        return output;
    const cv::Rect2d usable = usableCrop(crop, source);
    const Image part = prepare(source, usable, filter);
    output.pixels.create(output.extent, CV_8UC4);
    warp(part, usable, output.pixels);
    return output;
}

base::Expected<void, FramingError> FrameCropper::renderInto(const PixelBuffer& source,
                                                            const cv::Rect2d& crop,
                                                            const PixelBuffer& destination,
                                                            const ImageFilter& filter) {
    if (source.isEmpty() || destination.isEmpty() || destination.format() != PixelFormat::bgra)
        return base::unexpected(FramingError::pixelBuffer(EINVAL));
    const cv::Rect2d usable = usableCrop(crop, source);
    const Image part = prepare(source, usable, filter);
    cv::Mat target = base::matView(destination)(
        cv::Rect(0, 0, std::min(destination.width(), static_cast<int>(m_output.width)),
                 std::min(destination.height(), static_cast<int>(m_output.height))));
    warp(part, usable, target);
    return {};
}

base::Expected<base::PixelBuffer, FramingError> FrameCropper::crop(const PixelBuffer& source,
                                                                   const cv::Rect2d& crop,
                                                                   const ImageFilter& filter) {
    if (source.isEmpty())
        return base::unexpected(FramingError::pixelBuffer(EINVAL));
    auto buffer = takeBuffer();
    if (!buffer)
        return base::unexpected(FramingError::pixelBuffer(base::status(buffer.error())));
    auto rendered = renderInto(source, crop, *buffer, filter);
    if (!rendered)
        return base::unexpected(rendered.error());
    return std::move(*buffer);
}

void FrameCropper::useOutsidePool(std::shared_ptr<base::PixelBufferPool> pool) {
    if (pool && (pool->format() != PixelFormat::bgra || pool->width() != m_output.width ||
                 pool->height() != m_output.height))
        pool.reset();
    m_outsidePool = std::move(pool);
}

base::Expected<PixelBuffer, base::PixelBufferError> FrameCropper::takeBuffer() {
    if (m_outsidePool) {
        // All taken (the consumer still holds them): the frame goes out of our own pool instead.
        if (auto buffer = m_outsidePool->take())
            return buffer;
    }
    return m_pool.take();
}

base::Expected<void, FramingError> FrameCropper::render(const PixelBuffer& source,
                                                        const cv::Rect2d& crop,
                                                        PixelBuffer& destination,
                                                        const ImageFilter& filter) {
    return renderInto(source, crop, destination, filter);
}

base::Expected<void, FramingError> FrameCropper::render(const Image& image,
                                                        PixelBuffer& destination) const {
    if (destination.isEmpty() || destination.format() != PixelFormat::bgra ||
        (!image.pixels.empty() && image.pixels.type() != CV_8UC4))
        return base::unexpected(FramingError::pixelBuffer(EINVAL));
    cv::Mat target = base::matView(destination);
    const cv::Rect covered = image.region() & cv::Rect(0, 0, target.cols, target.rows);
    if (covered.empty()) {
        target.setTo(cv::Scalar::all(0));
        return {};
    }
    // Clear only the bands around the covered part: above, below, left and right of it.
    const cv::Scalar clear = cv::Scalar::all(0);
    target(cv::Rect(0, 0, target.cols, covered.y)).setTo(clear);
    target(cv::Rect(0, covered.br().y, target.cols, target.rows - covered.br().y)).setTo(clear);
    target(cv::Rect(0, covered.y, covered.x, covered.height)).setTo(clear);
    target(cv::Rect(covered.br().x, covered.y, target.cols - covered.br().x, covered.height))
        .setTo(clear);
    image.pixels(covered - image.origin).copyTo(target(covered));
    return {};
}

}  // namespace tessora
