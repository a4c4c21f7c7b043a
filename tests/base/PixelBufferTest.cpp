/*
 * Checks the pixel buffer itself and the views that OpenCV and Qt get on its memory. It starts
 * with row layout, refused sizes, shared ownership and failing allocators, then writes through
 * cv::Mat and QImage views and looks for the same bytes in the buffer. Ownership is seen from two
 * sides: useCount() gives the number of holders, and a counting allocator shows when the memory
 * goes back. The last test also checks that a QImage holds the pixels for as long as it or a copy
 * of it lives.
 */
#include "base/PixelBuffer.h"
#include "base/PixelBufferViews.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace tessora::base {
namespace {

// Counts what it hands out and takes back, so tests can see a buffer's memory go exactly once.
struct CountingAllocator {
    // Shared so that the release callback can still count after this object and the allocator made
    // from it are gone. Plain integers are enough, as these tests use a single thread.
    std::shared_ptr<int> allocated = std::make_shared<int>(0);
    std::shared_ptr<int> released = std::make_shared<int>(0);

    PixelAllocator allocator() const {
        return [allocated = allocated, released = released](std::size_t bytes)
                   -> Expected<PixelMemory, PixelBufferError> {
            ++*allocated;
            auto* data = static_cast<std::uint8_t*>(std::aligned_alloc(PixelBuffer::alignment,
                                                                       bytes));
            return PixelMemory(data, bytes, [released](std::uint8_t* memory, std::size_t) {
                ++*released;
                std::free(memory);
            });
        };
    }
};

// One expected layout. bytes is stride × height for a single plane and stride × (height +
// chromaHeight) for nv12: 100 × 50 gives 128 × (50 + 25) = 9600.
struct LayoutCase {
    PixelFormat format;
    int width;
    int height;
    int planes;
    std::size_t stride;            // both planes share it
    int chromaWidth, chromaHeight;  // 0 without a second plane
    std::size_t bytes;
};

TEST(PixelBufferTest, LaysOutPlanesWithAlignedStride) {
    // A row takes 4 bytes a pixel in bgra and 1 in the other formats, and is then rounded up to a
    // multiple of 64. So 17 bgra pixels need 68 bytes and get 128, while 1280 need 5120, already a
    // multiple, and get no padding.
    const LayoutCase cases[] = {
        {PixelFormat::bgra, 1280, 720, 1, 5120, 0, 0, 5120u * 720},
        {PixelFormat::bgra, 3, 2, 1, 64, 0, 0, 128},      // a 12-byte row pads to 64
        {PixelFormat::bgra, 17, 1, 1, 128, 0, 0, 128},    // 68 bytes round up, not down
        {PixelFormat::nv12, 1920, 1080, 2, 1920, 960, 540, 1920u * 1620},
        {PixelFormat::nv12, 100, 50, 2, 128, 50, 25, 128u * 75},
        {PixelFormat::nv12, 2, 2, 2, 64, 1, 1, 64u * 3},
        {PixelFormat::grey8, 256, 144, 1, 256, 0, 0, 256u * 144},
        {PixelFormat::grey8, 65, 3, 1, 128, 0, 0, 128u * 3},  // one byte over pads a whole row
        {PixelFormat::grey8, 3, 5, 1, 64, 0, 0, 64u * 5},     // odd sides are fine without chroma
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " planes " << c.planes);
        auto made = PixelBuffer::create(c.format, c.width, c.height);
        ASSERT_TRUE(made);
        const PixelBuffer& buffer = *made;
        EXPECT_EQ(buffer.format(), c.format);
        EXPECT_EQ(buffer.width(), c.width);
        EXPECT_EQ(buffer.height(), c.height);
        EXPECT_EQ(buffer.planeCount(), c.planes);
        EXPECT_EQ(*PixelBuffer::bytesNeeded(c.format, c.width, c.height), c.bytes);
        EXPECT_EQ(buffer.stride(0), c.stride);
        EXPECT_EQ(buffer.planeWidth(0), c.width);
        EXPECT_EQ(buffer.planeHeight(0), c.height);
        // No allocator was passed, so this holds the default one to the alignment as well.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data(0)) % PixelBuffer::alignment, 0u);
        // The second nv12 plane stores Cb and Cr side by side: 960 pairs take 1920 bytes, as much
        // as a row of 1920 Y values, which is why one stride fits both planes.
        if (c.planes == 2) {
            EXPECT_EQ(buffer.stride(1), c.stride);
            EXPECT_EQ(buffer.planeWidth(1), c.chromaWidth);
            EXPECT_EQ(buffer.planeHeight(1), c.chromaHeight);
            EXPECT_EQ(buffer.data(1) - buffer.data(0),
                      static_cast<std::ptrdiff_t>(c.stride) * c.height)
                << "CbCr follows the Y rows directly";
        }
        // planeCount() is one past the last plane. An index outside the range, negative ones
        // included, gives null or 0, so a caller can test the result.
        EXPECT_EQ(buffer.data(c.planes), nullptr);
        EXPECT_EQ(buffer.stride(c.planes), 0u);
        EXPECT_EQ(buffer.data(-1), nullptr);
    }
}

TEST(PixelBufferTest, RefusesSizesOutsideTheLimitsAndOddNv12) {
    // The nv12 sizes 3 × 4 and 4 × 3 put the odd side on each axis in turn, because chroma is
    // halved both ways and needs both sides even.
    const struct {
        PixelFormat format;
        int width, height;
    } cases[] = {
        {PixelFormat::bgra, 0, 10},
        {PixelFormat::bgra, 10, 0},
        {PixelFormat::bgra, -2, 4},
        {PixelFormat::bgra, PixelBuffer::maxSide + 1, 1},
        {PixelFormat::nv12, 2, PixelBuffer::maxSide + 2},
        {PixelFormat::nv12, 3, 4},
        {PixelFormat::nv12, 4, 3},
        {PixelFormat::grey8, 0, 1},
        {PixelFormat::grey8, 1, PixelBuffer::maxSide + 1},
    };
    CountingAllocator counting;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        auto made = PixelBuffer::create(c.format, c.width, c.height, counting.allocator());
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error(), PixelBufferError::invalidSize);
    }
    EXPECT_EQ(*counting.allocated, 0) << "a refused size allocates nothing";
    // The largest side is accepted; only the arithmetic is checked, not a gigabyte allocation.
    EXPECT_EQ(*PixelBuffer::bytesNeeded(PixelFormat::bgra, PixelBuffer::maxSide,
                                        PixelBuffer::maxSide),
              std::size_t{PixelBuffer::maxSide} * 4 * PixelBuffer::maxSide);
    EXPECT_EQ(status(PixelBufferError::invalidSize), EINVAL);
    EXPECT_EQ(status(PixelBufferError::outOfMemory), ENOMEM);
    EXPECT_FALSE(describe(PixelBufferError::outOfMemory).empty());
}

TEST(PixelBufferTest, CopiesSharePixelsAndTheLastOneFreesThem) {
    CountingAllocator counting;
    {
        auto made = PixelBuffer::create(PixelFormat::bgra, 4, 4, counting.allocator());
        ASSERT_TRUE(made);
        PixelBuffer first = *made;
        made = PixelBuffer();  // leave `first` as the only holder
        EXPECT_EQ(first.useCount(), 1);

        PixelBuffer second = first;
        EXPECT_EQ(first.useCount(), 2);
        EXPECT_EQ(second.data(), first.data());
        second.data()[0] = 42;
        EXPECT_EQ(first.data()[0], 42);

        // second is read after the move on purpose: it must behave like an empty buffer, with no
        // holders, null data and no planes.
        PixelBuffer moved = std::move(second);
        EXPECT_TRUE(second.isEmpty());
        EXPECT_EQ(second.useCount(), 0);
        EXPECT_EQ(second.data(), nullptr);
        EXPECT_EQ(second.planeCount(), 0);
        EXPECT_EQ(first.useCount(), 2) << "a move hands the hold over";

        moved = first;  // assigning the same pixels keeps the count
        EXPECT_EQ(first.useCount(), 2);
        moved = PixelBuffer();
        EXPECT_EQ(first.useCount(), 1);
        EXPECT_EQ(*counting.released, 0);
    }
    EXPECT_EQ(*counting.allocated, 1);
    // first was the last holder and went with the scope above. One release is right however many
    // copies there were, since they all shared one block.
    EXPECT_EQ(*counting.released, 1);
}

TEST(PixelBufferTest, AllocatorFailuresBecomeOutOfMemory) {
    const PixelAllocator refusing = [](std::size_t) -> Expected<PixelMemory, PixelBufferError> {
        return unexpected(PixelBufferError::outOfMemory);
    };
    auto refused = PixelBuffer::create(PixelFormat::bgra, 8, 8, refusing);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), PixelBufferError::outOfMemory);

    // Memory too short or off the row alignment is given back and refused, never written past.
    int released = 0;
    // Makes an allocator whose memory is wrong in one way: shrink reports fewer bytes than asked
    // for, shift moves the start off the alignment. One extra alignment unit is allocated, so that
    // a shifted block still lies inside the memory it came from.
    const auto broken = [&released](std::size_t shrink, std::size_t shift) -> PixelAllocator {
        return [&released, shrink, shift](std::size_t bytes)
                   -> Expected<PixelMemory, PixelBufferError> {
            auto* raw = static_cast<std::uint8_t*>(
                std::aligned_alloc(PixelBuffer::alignment, bytes + PixelBuffer::alignment));
            return PixelMemory(raw + shift, bytes - shrink,
                               [&released, shift](std::uint8_t* data, std::size_t) {
                                   ++released;
                                   // free() needs the very pointer that aligned_alloc returned, so
                                   // the shift is taken off again.
                                   std::free(data - shift);
                               });
        };
    };
    // An 8 × 8 nv12 buffer needs 64 × (8 + 4) = 768 bytes. The first allocator reports 767; the
    // second reports all 768 but starts 4 bytes past the boundary.
    for (const auto& allocator : {broken(1, 0), broken(0, 4)}) {
        auto made = PixelBuffer::create(PixelFormat::nv12, 8, 8, allocator);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error(), PixelBufferError::outOfMemory);
    }
    // Each refused block came back once, although no buffer was ever made to own it.
    EXPECT_EQ(released, 2);
}

TEST(PixelBufferTest, MatViewsReadAndWriteThePlanesInPlace) {
    // One-plane formats: the Mat steps by the buffer's stride, so a write to the last pixel lands
    // at row × stride + column × pixel size and nowhere else.
    const struct {
        PixelFormat format;
        int width, height, type;
    } planes[] = {
        {PixelFormat::bgra, 5, 3, CV_8UC4},
        {PixelFormat::grey8, 70, 3, CV_8UC1},  // a 70-byte row pads to 128
    };
    for (const auto& c : planes) {
        SCOPED_TRACE(testing::Message() << "type " << c.type);
        auto buffer = *PixelBuffer::create(c.format, c.width, c.height);
        cv::Mat mat = matView(buffer);
        ASSERT_EQ(mat.type(), c.type);
        EXPECT_EQ(mat.size(), cv::Size(c.width, c.height));
        EXPECT_EQ(mat.step[0], buffer.stride());
        // Zeroed first so that the count at the end of the loop finds only the bytes written after
        // this.
        mat.setTo(cv::Scalar::all(0));
        const auto bytes = static_cast<int>(mat.elemSize());
        std::fill_n(mat.ptr(c.height - 1) + (c.width - 1) * bytes, bytes, std::uint8_t{7});
        // Worked out from the stride alone, independent of the Mat. For bgra 5 × 3 the pixel
        // starts at 2 × 64 + 4 × 4 = 144, for grey8 70 × 3 at 2 × 128 + 69 = 325.
        const std::uint8_t* pixel =
            buffer.data() + (c.height - 1) * buffer.stride() + (c.width - 1) * bytes;
        EXPECT_EQ(pixel[0], 7);
        EXPECT_EQ(pixel[bytes - 1], 7);
        // countNonZero takes single-channel input only, so reshape(1) splits each pixel into its
        // bytes. The expected count is then 4 for bgra and 1 for grey8.
        EXPECT_EQ(cv::countNonZero(mat.reshape(1)), bytes);
    }

    auto nv12 = *PixelBuffer::create(PixelFormat::nv12, 6, 4);
    cv::Mat luma = matView(nv12, 0);
    cv::Mat chroma = matView(nv12, 1);
    ASSERT_EQ(luma.type(), CV_8UC1);
    // Two channels keep a Cb and Cr pair together as one element, so the 6 × 4 picture has 3 × 2
    // of them.
    ASSERT_EQ(chroma.type(), CV_8UC2);
    EXPECT_EQ(chroma.cols, 3);
    EXPECT_EQ(chroma.rows, 2);
    EXPECT_EQ(chroma.step[0], nv12.stride(1));
    EXPECT_EQ(static_cast<void*>(chroma.data), static_cast<void*>(nv12.data(1)));

    // Wrong plane or format: empty, not a Mat over memory that is not there.
    auto bgra = *PixelBuffer::create(PixelFormat::bgra, 5, 3);
    auto grey = *PixelBuffer::create(PixelFormat::grey8, 5, 3);
    EXPECT_TRUE(matView(bgra, 1).empty());
    EXPECT_TRUE(matView(grey, 1).empty());
    // nv12Mat takes only nv12 and imageView only bgra, so a grey8 buffer suits neither and gets an
    // empty result from both.
    EXPECT_TRUE(nv12Mat(grey).empty());
    EXPECT_TRUE(imageView(grey).isNull());
    EXPECT_TRUE(matView(PixelBuffer()).empty());
    EXPECT_TRUE(nv12Mat(bgra).empty());
    EXPECT_TRUE(imageView(nv12).isNull());
    EXPECT_TRUE(imageView(PixelBuffer()).isNull());
}

TEST(PixelBufferTest, Nv12ConvertsTheSameWholeAndPlaneByPlane) {
    // 100 wide pads each row to 128, so a view that ignored the stride would read padding.
    auto nv12 = *PixelBuffer::create(PixelFormat::nv12, 100, 50);
    cv::Mat luma = matView(nv12, 0);
    cv::Mat chroma = matView(nv12, 1);
    // randu leaves out its upper bound: luma gets 16 to 235 and chroma 16 to 239, so no real
    // sample equals the 255 put into the padding below.
    cv::randu(luma, 16, 236);
    cv::randu(chroma, 16, 240);
    // Poison the padding between rows; neither conversion may see it.
    for (int row = 0; row < 50 + 25; ++row)
        std::fill(nv12.data() + row * nv12.stride() + 100, nv12.data() + (row + 1) * nv12.stride(),
                  std::uint8_t{255});

    cv::Mat whole, twoPlane;
    // nv12Mat shows both planes as one Mat, 50 rows of Y and then 25 of CbCr, and the conversion
    // gives back the picture's 50 rows. It relies on the second plane following the first directly
    // and sharing its stride.
    cv::cvtColor(nv12Mat(nv12), whole, cv::COLOR_YUV2BGRA_NV12);
    cv::cvtColorTwoPlane(luma, chroma, twoPlane, cv::COLOR_YUV2BGRA_NV12);
    ASSERT_EQ(whole.size(), cv::Size(100, 50));
    // NORM_INF is the largest difference between any two matching values, so 0 means that the
    // pictures are identical.
    EXPECT_EQ(cv::norm(whole, twoPlane, cv::NORM_INF), 0.0);

    // An even-aligned region converts to the same pixels as the whole picture's region.
    const cv::Rect region(10, 6, 40, 20);
    cv::Mat part;
    cv::cvtColorTwoPlane(luma(region),
                         chroma(cv::Rect(region.x / 2, region.y / 2, region.width / 2,
                                         region.height / 2)),
                         part, cv::COLOR_YUV2BGRA_NV12);
    EXPECT_EQ(cv::norm(part, whole(region), cv::NORM_INF), 0.0);
}

TEST(PixelBufferTest, ImageViewPaintsIntoTheBufferAndHoldsIt) {
    auto buffer = *PixelBuffer::create(PixelFormat::bgra, 7, 5);
    matView(buffer).setTo(cv::Scalar(0, 0, 0, 0));
    {
        QImage image = imageView(buffer);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(image.bytesPerLine(), static_cast<qsizetype>(buffer.stride()));
        // constBits() never detaches, whereas bits() on shared image data would make a deep copy
        // and give another address.
        EXPECT_EQ(image.constBits(), buffer.data());
        EXPECT_EQ(buffer.useCount(), 2) << "the image keeps the pixels alive";

        // B, G, R, A bytes read as one ARGB word.
        matView(buffer).at<cv::Vec4b>(1, 2) = cv::Vec4b(0x30, 0x20, 0x10, 0xff);
        // at() takes row then column and pixel() takes x then y, so (1, 2) and (2, 1) are the same
        // place. With alpha at 0xff the premultiplied format leaves the colour values as they are.
        EXPECT_EQ(image.pixel(2, 1), qRgba(0x10, 0x20, 0x30, 0xff));

        QPainter painter(&image);
        // This is the last pixel of the 7 × 5 picture, where a wrong stride would show up as a
        // write to some other place.
        painter.fillRect(QRect(6, 4, 1, 1), QColor(200, 100, 50));
        // Painting has to end before image is replaced further down, because a QPainter must not
        // stay active on a device that goes away.
        painter.end();
        EXPECT_EQ(image.constBits(), buffer.data()) << "painting must not detach into a copy";
        EXPECT_EQ(matView(buffer).at<cv::Vec4b>(4, 6), cv::Vec4b(50, 100, 200, 255));

        QImage copy = image;  // shares the image data, so still one hold for both
        // The hold belongs to the image data and ends only with its last QImage, so copy still
        // keeps the pixels after image is emptied.
        image = QImage();
        EXPECT_EQ(buffer.useCount(), 2);
    }
    EXPECT_EQ(buffer.useCount(), 1);
}

}  // namespace
}  // namespace tessora::base
