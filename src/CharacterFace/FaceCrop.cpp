/*
 * Prepares the pictures of the face tracker. A camera frame first becomes BGRA, then warpFaceCrop
 * turns a rotated region into a sampling grid (an origin plus one step per column and one per row)
 * and hands it to one of two kernels. The plain kernel here and the AVX2 one must give the same
 * bytes, so a change to the arithmetic of one has to be made in the other.
 */
#include "CharacterFace/FaceCrop.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#include "CharacterFace/FaceCropKernels.h"
#include "base/PixelBufferViews.h"

namespace tessora::figure {

base::Expected<base::PixelBuffer, FaceTrackerError> makeBGRAPixelBuffer(int width, int height) {
    auto made = base::PixelBuffer::create(base::PixelFormat::bgra, width, height);
    if (!made) return base::Unexpected(FaceTrackerError::pixelBuffer(base::status(made.error())));
    return std::move(made).value();
}

base::Expected<base::PixelBuffer, FaceTrackerError> BGRAConverter::convert(const base::PixelBuffer& input) {
    if (input.format() == base::PixelFormat::bgra) return input;
    if (input.format() != base::PixelFormat::nv12 && input.format() != base::PixelFormat::grey8)
        return base::Unexpected(FaceTrackerError::pixelBuffer(EINVAL));
    if (m_buffer.isEmpty() || m_buffer.width() != input.width() || m_buffer.height() != input.height()) {
        // Made in a local first, so a failed creation returns its error before m_buffer is
        // touched.
        auto made = makeBGRAPixelBuffer(input.width(), input.height());
        if (!made) return made;
        m_buffer = std::move(made).value();
    }
    cv::Mat out = base::matView(m_buffer);
    if (input.format() == base::PixelFormat::nv12)
        cv::cvtColorTwoPlane(base::matView(input, 0), base::matView(input, 1), out, cv::COLOR_YUV2BGRA_NV12);
    else
        cv::cvtColor(base::matView(input), out, cv::COLOR_GRAY2BGRA);
    return m_buffer;
}

namespace detail {

void warpCropPlain(const CropJob& job) {
    const int W = job.width, H = job.height;
    const auto word = [&](int x, int y) {
        std::uint32_t w;
        std::memcpy(&w, job.source + std::size_t(y) * job.sourceStride + std::size_t(x) * 4, 4);
        return w;
    };
    // M keeps bytes 0 and 2 of a pixel, each in its own 16-bit lane, so one multiplication blends
    // two channels. The weights add up to 256, so a lane reaches at most 255 · 256 + 128 = 65408
    // and does not carry into its neighbour. R adds the 128 that rounds to nearest.
    constexpr std::uint32_t M = 0x00FF00FF, R = 0x00800080;
    for (int i = 0; i < 256; ++i) {
        for (int j = 0; j < 256; ++j) {
            // Computed afresh from i and j instead of accumulated, in the order of the AVX2
            // kernel; regrouping the sums could change the rounding and so the bytes.
            float px = job.ox + float(i) * job.vx + float(j) * job.ux;
            float py = job.oy + float(i) * job.vy + float(j) * job.uy;
            // The comparison is false for NaN and so yields 0; std::max(px, 0.0f) would let NaN
            // through to the int conversion, which is undefined for it.
            px = px > 0 ? px : 0;
            px = px < float(W - 1) ? px : float(W - 1);
            py = py > 0 ? py : 0;
            py = py < float(H - 1) ? py : float(H - 1);
            const int x0 = int(px), y0 = int(py);
            // The fraction as a rounded weight of 0…256: 0.25 gives 64, and 0.999 gives 256, which
            // takes the right-hand pixel alone.
            const auto fx = std::uint32_t((px - float(x0)) * 256 + 0.5f);
            const auto fy = std::uint32_t((py - float(y0)) * 256 + 0.5f);
            // In the last column or row the neighbour is the pixel itself, so nothing is read past
            // the frame.
            const int x1 = std::min(x0 + 1, W - 1), y1 = std::min(y0 + 1, H - 1);
            const std::uint32_t a = word(x0, y0), b = word(x1, y0), cc = word(x0, y1), d = word(x1, y1);
            // For one channel with a = 100, b = 200 and fx = 64: (64 · 200 + 192 · 100 + 128) >> 8
            // = 125.
            const std::uint32_t top = ((fx * (b & M) + (256 - fx) * (a & M) + R) >> 8) & M;
            const std::uint32_t bottom = ((fx * (d & M) + (256 - fx) * (cc & M) + R) >> 8) & M;
            const std::uint32_t even = ((fy * bottom + (256 - fy) * top + R) >> 8) & M;
            const std::uint32_t top2 = ((fx * ((b >> 8) & M) + (256 - fx) * ((a >> 8) & M) + R) >> 8) & M;
            const std::uint32_t bottom2 = ((fx * ((d >> 8) & M) + (256 - fx) * ((cc >> 8) & M) + R) >> 8) & M;
            // Bytes 1 and 3 were shifted down before blending; the result sits in the upper byte
            // of each lane, already their final place, so it is masked without shifting back.
            const std::uint32_t odd = (fy * bottom2 + (256 - fy) * top2 + R) & 0xFF00FF00u;
            const std::uint32_t out = even | odd;
            std::memcpy(job.crop + std::size_t(i) * job.cropStride + std::size_t(j) * 4, &out, 4);
        }
    }
}

bool fitsAvx2(const CropJob& job) {
    // The gathers address the frame with 32-bit byte offsets.
    return std::size_t(job.height) * job.sourceStride <= std::size_t(INT32_MAX);
}

}  // namespace detail

void warpFaceCrop(const base::PixelBuffer& source, const base::PixelBuffer& crop, const FaceROI& region) {
    if (source.format() != base::PixelFormat::bgra || crop.format() != base::PixelFormat::bgra ||
        crop.width() != 256 || crop.height() != 256 || !source.data() || !crop.data())
        return;
    const float c = std::cos(region.rotation), s = std::sin(region.rotation);
    const float k = region.size / 256;
    // k is the source pixels per crop pixel (size 512 gives 2). (ux, uy) is the step for one
    // column and (vx, vy) for one row, a quarter turn apart.
    const float ux = c * k, uy = s * k, vx = -s * k, vy = c * k;
    // The grid runs 0…255 with its middle at 127.5, which is placed on the region's centre; the
    // final 0.5 goes from coordinates with pixel centres at .5 to whole pixel indices. Centre 128,
    // size 256 and no rotation give ox = 128 − 127.5 − 0.5 = 0, so the crop copies pixels 0…255
    // unchanged.
    const detail::CropJob job{
        .source = source.data(), .sourceStride = source.stride(),
        .width = source.width(), .height = source.height(),
        .crop = crop.data(), .cropStride = crop.stride(),
        .ox = region.center.x - 127.5f * ux - 127.5f * vx - 0.5f,
        .oy = region.center.y - 127.5f * uy - 127.5f * vy - 0.5f,
        .ux = ux, .uy = uy, .vx = vx, .vy = vy};
    static const bool avx2 = __builtin_cpu_supports("avx2");
    // A frame too large for 32-bit offsets takes the plain loop even where AVX2 exists.
    if (avx2 && detail::fitsAvx2(job))
        detail::warpCropAvx2(job);
    else
        detail::warpCropPlain(job);
}

}  // namespace tessora::figure
