#pragma once
// Camera buffers made from pictures, for the framing and camera tests. A picture that cannot be
// made fails the test that asked for it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "CameraFraming/Image.h"
#include "CameraFraming/OutputFormat.h"
#include "base/PixelBuffer.h"
#include "base/PixelBufferViews.h"

namespace tessora::test {

// Counts the buffers it hands out; refuses once `limit` were made (negative: never).
struct CountingAllocator {
    std::shared_ptr<int> made = std::make_shared<int>(0);
    int limit = -1;

    base::PixelAllocator allocator() const {
        return [made = made, limit = limit](std::size_t bytes)
                   -> base::Expected<base::PixelMemory, base::PixelBufferError> {
            if (limit >= 0 && *made >= limit)
                return base::unexpected(base::PixelBufferError::outOfMemory);
            ++*made;
            return base::heapAllocator()(bytes);
        };
    }
};

inline base::PixelBuffer makeBuffer(base::PixelFormat format, cv::Size size) {
    auto made = base::PixelBuffer::create(format, size.width, size.height);
    EXPECT_TRUE(made) << size;
    return made ? *made : base::PixelBuffer();
}

// A BGR or BGRA picture as a BGRA buffer, alpha 255.
inline base::PixelBuffer bgraBufferOf(const cv::Mat& picture) {
    auto buffer = makeBuffer(base::PixelFormat::bgra, picture.size());
    cv::Mat view = base::matView(buffer);
    if (picture.channels() == 3)
        cv::cvtColor(picture, view, cv::COLOR_BGR2BGRA);
    else
        picture.copyTo(view);
    return buffer;
}

// A BGR picture of even sides as NV12, with the conversion OpenCV pairs with its NV12 decoding.
inline base::PixelBuffer nv12BufferOf(const cv::Mat& bgr) {
    auto buffer = makeBuffer(base::PixelFormat::nv12, bgr.size());
    cv::Mat i420;
    cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
    const int w = bgr.cols;
    const int h = bgr.rows;
    i420.rowRange(0, h).copyTo(base::matView(buffer, 0));
    // I420 keeps Cb and Cr as two quarter planes one after the other; NV12 interleaves them.
    const cv::Mat cb(h / 2, w / 2, CV_8UC1, i420.ptr(h));
    const cv::Mat cr(h / 2, w / 2, CV_8UC1, i420.ptr(h) + (w / 2) * (h / 2));
    cv::Mat chroma = base::matView(buffer, 1);
    cv::merge(std::vector<cv::Mat>{cb, cr}, chroma);
    return buffer;
}

// The whole buffer as a BGRA picture, converted at once.
inline cv::Mat bgraOf(const base::PixelBuffer& buffer) {
    cv::Mat bgra;
    if (buffer.format() == base::PixelFormat::nv12)
        cv::cvtColor(base::nv12Mat(buffer), bgra, cv::COLOR_YUV2BGRA_NV12);
    else
        base::matView(buffer).copyTo(bgra);
    return bgra;
}

// Slow waves of different phase per channel and a soft dark spot: no step between neighbours
// above a few levels, so bilinear sampling at 1/32 pixel agrees to a level wherever it is done.
inline cv::Mat smoothPicture(cv::Size size) {
    cv::Mat bgr(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            const double dx = x - size.width * 0.6;
            const double dy = y - size.height * 0.4;
            const double spot = 70 * std::exp(-(dx * dx + dy * dy) / (2 * 30.0 * 30.0));
            auto& p = bgr.at<cv::Vec3b>(y, x);
            p[0] = cv::saturate_cast<uchar>(120 + 60 * std::sin(x / 17.0) * std::cos(y / 23.0) -
                                            spot);
            p[1] = cv::saturate_cast<uchar>(130 + 70 * std::sin((x + 2 * y) / 29.0) - spot);
            p[2] = cv::saturate_cast<uchar>(140 + 80 * std::cos((x - y) / 19.0) - spot);
        }
    }
    return bgr;
}

// What the cropper must be equal to: the whole frame converted and filtered at once, then each
// output pixel centre sampled bilinearly at crop.x + (u + 0.5)·crop.w/out.w − 0.5, edges repeated.
inline cv::Mat wholeFrameReference(const base::PixelBuffer& source, const cv::Rect2d& crop,
                                   const OutputFormat& output, const ImageFilter& filter) {
    Image whole{bgraOf(source), {0, 0}, {source.width(), source.height()}};
    if (filter)
        filter(whole);
    const cv::Size size(static_cast<int>(output.width), static_cast<int>(output.height));
    cv::Mat mapX(size, CV_32F);
    cv::Mat mapY(size, CV_32F);
    for (int v = 0; v < size.height; ++v) {
        for (int u = 0; u < size.width; ++u) {
            mapX.at<float>(v, u) =
                static_cast<float>(crop.x + (u + 0.5) * crop.width / size.width - 0.5);
            mapY.at<float>(v, u) =
                static_cast<float>(crop.y + (v + 0.5) * crop.height / size.height - 0.5);
        }
    }
    cv::Mat sampled;
    cv::remap(whole.pixels, sampled, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return sampled;
}

// The largest difference of any channel.
inline double maxDifference(const cv::Mat& a, const cv::Mat& b) {
    EXPECT_EQ(a.size(), b.size());
    EXPECT_EQ(a.type(), b.type());
    if (a.size() != b.size() || a.type() != b.type())
        return 1e9;
    return cv::norm(a, b, cv::NORM_INF);
}

}  // namespace tessora::test
