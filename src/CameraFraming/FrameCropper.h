#pragma once
// Cuts a crop rectangle out of a camera frame, runs a filter on it and scales it to the output
// format, then runs a filter on the output picture, into a buffer of its own pool or one the
// caller gives. One per output format, made and replaced by the frame pipeline. Thread: pipeline
// queue; only render(Image, …) may also run on another queue. create() and the buffer operations
// fail with FramingError, never throw.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "CameraFraming/FramingError.h"
#include "CameraFraming/Image.h"
#include "CameraFraming/OutputFormat.h"
#include "base/Expected.h"
#include "base/PixelBuffer.h"
#include "base/PixelBufferPool.h"

namespace tessora {

class FrameCropper {
public:
    // Output sides outside this range are refused: they come from another process, and a side
    // of 0 or 1 has no pixel centres to map while a huge one would allocate a giant pool.
    static constexpr int minimumSide = 2;
    static constexpr int maximumSide = 8192;
    static constexpr std::size_t poolCount = 4;
    // The widest filter kernel (the sharpening's Gaussian) reaches 5 px, the bilinear tap 1 more:
    // converting this much around the crop makes a filtered crop equal the filtered whole frame.
    static constexpr int margin = 6;

    // pixelBufferPool(EINVAL) for a side outside minimumSide…maximumSide or fewer than 1 frame a
    // second, allocating nothing; pixelBufferPool(errno) when the pool's memory is refused.
    // The allocator is where the pool's buffers come from; empty means the heap.
    static base::Expected<FrameCropper, FramingError> create(const OutputFormat& output,
                                                             base::PixelAllocator allocator = {});

    const OutputFormat& output() const { return m_output; }

    // The crop as the cropper reads it from a source of that size: one that is not finite or not
    // positive stands for the whole source.
    static cv::Rect2d cropRead(const cv::Rect2d& crop, cv::Size source);

    // The instruction set the scaling and the NV12 conversion run on here: AVX-512 (VBMI) where
    // the processor has it.
    static const char* scalingKernels();
    // Makes them the wide ones (only where the processor has them) or the plain x86-64 ones from
    // now on, so that tests compare both on one machine; false, and nothing changed, when it lacks
    // the wide ones. Not while frames are cropped.
    static bool useWideScaling(bool wide);

    // NV12 planes (luma of even width and height, chroma half its size) to BGRA of luma's size:
    // the bytes of cv::cvtColorTwoPlane(COLOR_YUV2BGRA_NV12), with AVX-512 where the scaling has
    // it, on OpenCV's threads.
    static void convertNv12(const cv::Mat& luma, const cv::Mat& chroma, cv::Mat& bgra);

    // The output picture before rendering: output-sized, origin (0, 0). The filter sees only the
    // part of the source the crop reads (plus margin), with origin in source pixels. The output
    // filter then sees the scaled picture at output size, origin (0, 0), extent the output's
    // size: a filter whose cost grows with the pixels belongs there, where a zoomed or
    // down-scaled crop does not change how many it gets. A crop that is not finite or not
    // positive counts as the whole source; parts of a crop outside the source repeat its edge
    // pixels. An empty source gives an empty image.
    Image image(const base::PixelBuffer& source, const cv::Rect2d& crop,
                const ImageFilter& filter = {}, const ImageFilter& outputFilter = {});

    // The same rendered into a buffer from the pool: pixelBuffer(errno) when the pool has none,
    // pixelBuffer(EINVAL) for an empty source. With an outside pool of the output size, its
    // buffers come first and the own pool serves only when it has none free.
    base::Expected<base::PixelBuffer, FramingError> crop(const base::PixelBuffer& source,
                                                         const cv::Rect2d& crop,
                                                         const ImageFilter& filter = {},
                                                         const ImageFilter& outputFilter = {});

    // Where crop() renders to first: a consumer's own buffers (the virtual camera's frame slots),
    // so that handing the frame over costs no copy. Null, or a pool of another size or format,
    // leaves only the own pool.
    void useOutsidePool(std::shared_ptr<base::PixelBufferPool> pool);

    // The same rendered into the caller's BGRA buffer over (0, 0, output size), clipped to the
    // buffer (the output filter sees the clipped part); pixelBuffer(EINVAL) for an empty source
    // or a destination that is not BGRA.
    base::Expected<void, FramingError> render(const base::PixelBuffer& source,
                                              const cv::Rect2d& crop,
                                              base::PixelBuffer& destination,
                                              const ImageFilter& filter = {},
                                              const ImageFilter& outputFilter = {});

    // Puts an image at its origin in a BGRA buffer, clipped to the buffer; what the image does not
    // cover becomes transparent black. pixelBuffer(EINVAL) for a destination that is not BGRA.
    // Touches no state of the cropper, so any queue may call it.
    base::Expected<void, FramingError> render(const Image& image,
                                              base::PixelBuffer& destination) const;

private:
    FrameCropper(const OutputFormat& output, base::PixelBufferPool pool)
        : m_output(output), m_pool(std::move(pool)) {}

    // The source part that the crop reads: its BGRA pixels in image, or, for an NV12 source
    // without a filter, its planes (even bounds), converted only as the scaling reads them.
    struct Part {
        Image image;
        cv::Mat luma;
        cv::Mat chroma;
    };
    // The part converted to BGRA and filtered. Without a filter a BGRA source is only viewed,
    // never copied, and an NV12 one left to the scaling; anything else lands in m_scratch.
    Part prepare(const base::PixelBuffer& source, const cv::Rect2d& crop,
                 const ImageFilter& filter);
    // The part's BGRA pixels, converted into m_scratch when they are not yet.
    cv::Mat pixelsOf(const Part& part);
    // Scales the prepared part into target (at most output-sized), pixel centre to pixel centre.
    void warp(const Part& part, const cv::Rect2d& crop, cv::Mat& target);
    // Output pixel (u, v) samples source position (xStart + xScale · u, yStart + yScale · v).
    struct Mapping {
        double xScale;
        double xStart;
        double yScale;
        double yStart;
    };
    // Bilinear sampling with the source's edge pixels repeated: cv::warpAffine's bytes for this
    // mapping, separably. Rows is where the source's BGRA rows come from (FrameCropper.cpp).
    template <class Rows>
    void scale(const Rows& source, const Mapping& mapping, cv::Mat& target);
    base::Expected<void, FramingError> renderInto(const base::PixelBuffer& source,
                                                  const cv::Rect2d& crop,
                                                  const base::PixelBuffer& destination,
                                                  const ImageFilter& filter,
                                                  const ImageFilter& outputFilter);
    // Runs the output filter on target, the output picture from (0, 0).
    void filterOutput(cv::Mat& target, const ImageFilter& outputFilter) const;

    base::Expected<base::PixelBuffer, base::PixelBufferError> takeBuffer();

    OutputFormat m_output;
    base::PixelBufferPool m_pool;
    std::shared_ptr<base::PixelBufferPool> m_outsidePool;
    // Grown to the largest part converted so far and reused, so that steady cropping allocates
    // nothing per frame.
    cv::Mat m_scratch;

    // Where an output column's two source pixels lie (byte offsets in a row) and what each
    // weighs, four times over for B, G, R, A; made for each frame, kept for its memory.
    struct ColumnTaps {
        int first;
        int second;
        std::int16_t weight[8];
    };
    std::vector<ColumnTaps> m_columns;
    // Eight output columns at a time with AVX-512 (VBMI): the bytes their taps read, as offsets
    // into the 32 pixels from base, and their weights, in the order the products are summed.
    // Each on its own cache lines, so that neither load splits one; where its 32 pixels start
    // (a byte of the row) is kept beside, in m_blockBases.
    struct alignas(64) ColumnBlock {
        std::uint8_t offset[64];
        std::int8_t weight[64];
    };
    std::vector<ColumnBlock> m_blocks;
    std::vector<int> m_blockBases;
};

}  // namespace tessora
