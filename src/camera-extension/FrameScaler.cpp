/*
 * Resizes one BGRA picture into the caller's buffer, in the pixel format fixed at construction,
 * and keeps the swscale context from call to call.
 */
#include "camera-extension/FrameScaler.h"

#include <cstdint>

extern "C" {
#include <libswscale/swscale.h>
}

namespace tessora::camera {

FrameScaler::~FrameScaler() { sws_freeContext(m_context); }

bool FrameScaler::scale(const BgraFrame& source, std::byte* dst, int dstStride, int width,
                        int height) {
    // A source row may be padded but not short: 1280 pixels need a stride of at least 5120 bytes.
    if (source.data == nullptr || source.width <= 0 || source.height <= 0 ||
        source.stride < source.width * 4 || dst == nullptr || width <= 0 || height <= 0) {
        return false;
    }
    const AVPixelFormat dstFormat =
        m_target == Target::bgra ? AV_PIX_FMT_BGRA : AV_PIX_FMT_YUYV422;
    // sws_getCachedContext keeps the context while the geometry stays the same.
    m_context = sws_getCachedContext(m_context, source.width, source.height, AV_PIX_FMT_BGRA,
                                     width, height, dstFormat, SWS_BILINEAR, nullptr, nullptr,
                                     nullptr);
    // On failure the old context is already freed, so the null stored above is right and the next
    // call starts afresh.
    if (m_context == nullptr) {
        return false;
    }
    const std::uint8_t* srcPlanes[4] = {reinterpret_cast<const std::uint8_t*>(source.data)};
    const int srcStrides[4] = {source.stride};
    std::uint8_t* dstPlanes[4] = {reinterpret_cast<std::uint8_t*>(dst)};
    const int dstStrides[4] = {dstStride};
    // sws_scale returns the number of rows written; fewer than height is an incomplete picture.
    return sws_scale(m_context, srcPlanes, srcStrides, 0, source.height, dstPlanes, dstStrides) ==
           height;
}

}  // namespace tessora::camera
