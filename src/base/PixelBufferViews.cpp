#include "base/PixelBufferViews.h"

#include <bit>

#include <QImage>

namespace tessora::base {

// Format_ARGB32_Premultiplied stores one 32-bit word a pixel, which is B,G,R,A in memory only on
// little-endian hosts.
static_assert(std::endian::native == std::endian::little);

cv::Mat matView(const PixelBuffer& buffer, int plane) {
    if (buffer.isEmpty() || plane < 0 || plane >= buffer.planeCount())
        return {};
    int type = CV_8UC4;
    if (buffer.format() == PixelFormat::nv12)
        type = plane == 0 ? CV_8UC1 : CV_8UC2;
    else if (buffer.format() == PixelFormat::grey8)
        type = CV_8UC1;
    return cv::Mat(buffer.planeHeight(plane), buffer.planeWidth(plane), type, buffer.data(plane),
                   buffer.stride(plane));
}

cv::Mat nv12Mat(const PixelBuffer& buffer) {
    if (buffer.isEmpty() || buffer.format() != PixelFormat::nv12)
        return {};
    // PixelBuffer lays the CbCr rows straight after the Y rows with the same stride.
    return cv::Mat(buffer.height() * 3 / 2, buffer.width(), CV_8UC1, buffer.data(0),
                   buffer.stride(0));
}

QImage imageView(const PixelBuffer& buffer) {
    if (buffer.isEmpty() || buffer.format() != PixelFormat::bgra)
        return {};
    // The image may be copied and outlive the caller's handle, so it keeps a reference of its
    // own; the pool then leaves the buffer alone until the last QImage copy is gone.
    auto* hold = new PixelBuffer(buffer);
    return QImage(
        buffer.data(0), buffer.width(), buffer.height(),
        static_cast<qsizetype>(buffer.stride(0)), QImage::Format_ARGB32_Premultiplied,
        [](void* info) { delete static_cast<PixelBuffer*>(info); }, hold);
}

}  // namespace tessora::base
