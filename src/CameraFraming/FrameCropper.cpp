#include "CameraFraming/FrameCropper.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <vector>

// GCC 12 takes the undefined upper halves inside its AVX-512 headers for uninitialised values.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include "CameraFraming/ParallelRows.h"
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

// Bilinear sampling in fixed point: positions in 1/1024 pixel, rounded down to 1/32 for the
// weights, the two taps of a pixel weighing 32 between them. These are cv::warpAffine's steps
// (the same rounding, the same replicated edges), so the bytes are the same as its, while the
// separable form below scales each source row across once and mixes two of them per output row.
constexpr int positionBits = 10;
constexpr int weightBits = 5;
constexpr int weightSum = 1 << weightBits;
// Keeps positions of absurd crops inside what the integer steps below can hold.
constexpr std::int64_t farthestPosition = std::int64_t{1} << 40;

// The 1/32 pixel position that start + scale · index maps to (added as warpAffine adds it: the
// column part rounded on its own), as whole pixel and weight of the second tap.
struct Sample {
    std::int64_t pixel;
    int weight;
};

Sample sampleAt(std::int64_t rounded) {
    constexpr int half = (1 << positionBits) / weightSum / 2;
    const std::int64_t fine =
        (std::clamp(rounded, -farthestPosition, farthestPosition) + half) >>
        (positionBits - weightBits);
    return {fine >> weightBits, static_cast<int>(fine & (weightSum - 1))};
}

std::int64_t fixedPoint(double position) {
    const double limited = std::clamp(position * (1 << positionBits), -double(farthestPosition),
                                      double(farthestPosition));
    return std::llrint(limited);
}

int clampedIndex(std::int64_t index, int side) {
    return static_cast<int>(std::clamp<std::int64_t>(index, 0, side - 1));
}

// Down: (upper · (32 − weight) + lower · weight) / 1024, rounded, into count bytes of out;
// in pairs of 16-bit values, which hold at most 255 · 32.
void mixDown(const std::uint16_t* upper, const std::uint16_t* lower, int weight,
             std::size_t count, std::uint8_t* out) {
    const int upperWeight = weightSum - weight;
    const cv::v_int16x8 weights = cv::v_reinterpret_as_s16(
        cv::v_setall_u32(static_cast<unsigned>(upperWeight) | static_cast<unsigned>(weight) << 16));
    constexpr int shift = 2 * weightBits;
    const cv::v_int32x4 half = cv::v_setall_s32(1 << (shift - 1));
    const auto eight = [&](std::size_t i) {
        cv::v_int16x8 mixedLow, mixedHigh;
        cv::v_zip(cv::v_reinterpret_as_s16(cv::v_load(upper + i)),
                  cv::v_reinterpret_as_s16(cv::v_load(lower + i)), mixedLow, mixedHigh);
        return cv::v_pack((cv::v_dotprod(mixedLow, weights) + half) >> shift,
                          (cv::v_dotprod(mixedHigh, weights) + half) >> shift);
    };
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16)
        cv::v_store(out + i, cv::v_pack_u(eight(i), eight(i + 8)));
    for (; i < count; ++i)
        out[i] = static_cast<std::uint8_t>(
            (upper[i] * upperWeight + lower[i] * weight + (1 << (shift - 1))) >> shift);
}

// The wide forms below need AVX-512 BW and VBMI; the plain x86-64 build has only the ones above.
bool wideScaling() {
    static const bool wide = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vbmi");
    }();
    return wide;
}

// mixDown on 32 values at a time.
__attribute__((target("avx512f,avx512bw"))) void mixDownWide(const std::uint16_t* upper,
                                                              const std::uint16_t* lower,
                                                              int weight, std::size_t count,
                                                              std::uint8_t* out) {
    const int upperWeight = weightSum - weight;
    const __m512i weights = _mm512_set1_epi32(upperWeight | weight << 16);
    constexpr int shift = 2 * weightBits;
    const __m512i half = _mm512_set1_epi32(1 << (shift - 1));
    std::size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m512i u = _mm512_loadu_si512(upper + i);
        const __m512i l = _mm512_loadu_si512(lower + i);
        // Unpacking and packing both stay within 128-bit lanes, so the order comes back.
        const __m512i low = _mm512_srai_epi32(
            _mm512_add_epi32(_mm512_madd_epi16(_mm512_unpacklo_epi16(u, l), weights), half), shift);
        const __m512i high = _mm512_srai_epi32(
            _mm512_add_epi32(_mm512_madd_epi16(_mm512_unpackhi_epi16(u, l), weights), half), shift);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm512_cvtepi16_epi8(_mm512_packs_epi32(low, high)));
    }
    for (; i < count; ++i)
        out[i] = static_cast<std::uint8_t>(
            (upper[i] * upperWeight + lower[i] * weight + (1 << (shift - 1))) >> shift);
}

// One source row scaled across for blocks of eight output columns: each block's 32 pixels
// permuted into tap pairs and multiplied by their weights. Reads stop at the row's end.
template <class Block>
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void acrossWide(const std::uint8_t* row,
                                                                        int rowBytes,
                                                                        const Block* blocks,
                                                                        std::size_t count,
                                                                        std::uint16_t* out) {
    for (std::size_t j = 0; j < count; ++j) {
        const Block& block = blocks[j];
        const int left = rowBytes - block.base;
        const auto mask = [](int bytes) {
            return bytes >= 64 ? ~__mmask64(0)
                               : bytes <= 0 ? __mmask64(0) : (__mmask64(1) << bytes) - 1;
        };
        // Masked loads only at the row's end: they cost more than plain ones.
        const __m512i first = left >= 128 ? _mm512_loadu_si512(row + block.base)
                                          : _mm512_maskz_loadu_epi8(mask(left), row + block.base);
        const __m512i second =
            left >= 128 ? _mm512_loadu_si512(row + block.base + 64)
                        : _mm512_maskz_loadu_epi8(mask(left - 64), row + block.base + 64);
        const __m512i pairs = _mm512_permutex2var_epi8(first, _mm512_loadu_si512(block.offset),
                                                       second);
        _mm512_storeu_si512(out + 32 * j,
                            _mm512_maddubs_epi16(pairs, _mm512_loadu_si512(block.weight)));
    }
}

}  // namespace

const char* FrameCropper::scalingKernels() {
    return wideScaling() ? "AVX-512 (VBMI)" : "x86-64 (128 Bit)";
}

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

void FrameCropper::warp(const Image& part, const cv::Rect2d& crop, cv::Mat& target) {
    // Output pixel centre u + 0.5 lands on source position crop.x + (u + 0.5) · scale, whose
    // pixel index is that minus 0.5; then into the part's own coordinates.
    const double sx = crop.width / static_cast<double>(m_output.width);
    const double sy = crop.height / static_cast<double>(m_output.height);
    const double x0 = crop.x + 0.5 * sx - 0.5 - part.origin.x;
    const double y0 = crop.y + 0.5 * sy - 0.5 - part.origin.y;
    // The same size at whole-pixel bounds (the whole frame, mostly) samples every pixel exactly:
    // a copy gives the very same result at a fraction of the cost.
    if (sx == 1 && sy == 1 && x0 == std::floor(x0) && y0 == std::floor(y0)) {
        const cv::Rect read(static_cast<int>(x0), static_cast<int>(y0), target.cols, target.rows);
        if ((read & cv::Rect(0, 0, part.pixels.cols, part.pixels.rows)) == read) {
            part.pixels(read).copyTo(target);
            return;
        }
    }
    scale(part.pixels, {sx, x0, sy, y0}, target);
}

void FrameCropper::scale(const cv::Mat& source, const Mapping& mapping, cv::Mat& target) {
    const int width = source.cols;
    const int columns = target.cols;
    m_columns.resize(static_cast<std::size_t>(columns));
    const std::int64_t start = fixedPoint(mapping.xStart);
    for (int u = 0; u < columns; ++u) {
        const Sample at = sampleAt(start + fixedPoint(mapping.xScale * u));
        ColumnTaps& taps = m_columns[static_cast<std::size_t>(u)];
        taps.first = 4 * clampedIndex(at.pixel, width);
        taps.second = 4 * clampedIndex(at.pixel + 1, width);
        std::fill(taps.weight, taps.weight + 4, static_cast<std::int16_t>(weightSum - at.weight));
        std::fill(taps.weight + 4, taps.weight + 8, static_cast<std::int16_t>(at.weight));
    }
    // Only at the edges can the taps fall together; between, two neighbours go in one load.
    int inside = 0;
    while (inside < columns && m_columns[inside].second != m_columns[inside].first + 4)
        ++inside;
    int insideEnd = inside;
    while (insideEnd < columns && m_columns[insideEnd].second == m_columns[insideEnd].first + 4)
        ++insideEnd;

    const std::size_t values = 4 * static_cast<std::size_t>(columns);
    // Blocks of eight columns whose taps lie within 32 pixels (any scale up to 3.5 and beyond).
    m_blocks.clear();
    if (wideScaling()) {
        for (int u0 = 0; u0 + 8 <= columns; u0 += 8) {
            ColumnBlock block;
            block.base = m_columns[static_cast<std::size_t>(u0)].first;
            bool fits = true;
            for (int k = 0; k < 32; ++k) {
                const ColumnTaps& taps = m_columns[static_cast<std::size_t>(u0 + k / 4)];
                const int c = k % 4;
                const int a = taps.first + c - block.base;
                const int b = taps.second + c - block.base;
                fits = fits && a >= 0 && a < 128 && b >= 0 && b < 128;
                block.offset[2 * k] = static_cast<std::uint8_t>(a & 127);
                block.offset[2 * k + 1] = static_cast<std::uint8_t>(b & 127);
                block.weight[2 * k] = static_cast<std::int8_t>(taps.weight[c]);
                block.weight[2 * k + 1] = static_cast<std::int8_t>(taps.weight[4 + c]);
            }
            if (!fits)
                break;
            m_blocks.push_back(block);
        }
    }
    const int wideColumns = 8 * static_cast<int>(m_blocks.size());
    // One source row scaled across: each value the two taps' bytes times their weights.
    const auto across = [&](int y, std::uint16_t* out) {
        const std::uint8_t* row = source.ptr<std::uint8_t>(y);
        if (wideColumns > 0) {
            acrossWide(row, 4 * width, m_blocks.data(), m_blocks.size(), out);
            for (int u = wideColumns; u < columns; ++u) {
                const ColumnTaps& taps = m_columns[static_cast<std::size_t>(u)];
                for (int c = 0; c < 4; ++c) {
                    out[4 * u + c] = static_cast<std::uint16_t>(
                        row[taps.first + c] * taps.weight[c] +
                        row[taps.second + c] * taps.weight[4 + c]);
                }
            }
            return;
        }
        const auto single = [&](int u) {
            const ColumnTaps& taps = m_columns[static_cast<std::size_t>(u)];
            for (int c = 0; c < 4; ++c) {
                out[4 * u + c] = static_cast<std::uint16_t>(
                    row[taps.first + c] * taps.weight[c] + row[taps.second + c] * taps.weight[4 + c]);
            }
        };
        int u = 0;
        for (; u < inside; ++u)
            single(u);
        for (; u + 2 <= insideEnd; u += 2) {
            const ColumnTaps& left = m_columns[static_cast<std::size_t>(u)];
            const ColumnTaps& right = m_columns[static_cast<std::size_t>(u) + 1];
            // Both pixels of a tap pair widened at once, each multiplied by its weight.
            const cv::v_uint16x8 l =
                cv::v_mul_wrap(cv::v_load_expand(row + left.first),
                               cv::v_reinterpret_as_u16(cv::v_load(left.weight)));
            const cv::v_uint16x8 r =
                cv::v_mul_wrap(cv::v_load_expand(row + right.first),
                               cv::v_reinterpret_as_u16(cv::v_load(right.weight)));
            cv::v_store(out + 4 * u, cv::v_combine_low(l, r) + cv::v_combine_high(l, r));
        }
        for (; u < columns; ++u)
            single(u);
    };
    const int height = source.rows;
    // Output rows go to the threads in bands, so that neighbours share the source rows they mix.
    constexpr int bandRows = 32;
    const int bands = (target.rows + bandRows - 1) / bandRows;
    parallelRows(bands, [&](const cv::Range& range) {
        // The two source rows the last output row mixed, scaled across; per thread, grown only.
        thread_local std::vector<std::uint16_t> scaledRows;
        scaledRows.resize(2 * values);
        std::uint16_t* upper = scaledRows.data();
        std::uint16_t* lower = upper + values;
        int upperRow = -1;
        int lowerRow = -1;
        const int end = std::min(range.end * bandRows, target.rows);
        for (int v = range.start * bandRows; v < end; ++v) {
            // warpAffine rounds a row's position as a whole.
            const Sample at = sampleAt(fixedPoint(mapping.yScale * v + mapping.yStart));
            const int top = clampedIndex(at.pixel, height);
            const int bottom = clampedIndex(at.pixel + 1, height);
            if (upperRow != top) {
                if (lowerRow == top) {
                    std::swap(upper, lower);
                    std::swap(upperRow, lowerRow);
                } else {
                    across(top, upper);
                    upperRow = top;
                }
            }
            if (lowerRow != bottom) {
                across(bottom, lower);
                lowerRow = bottom;
            }
            if (wideScaling())
                mixDownWide(upper, lower, at.weight, values, target.ptr<std::uint8_t>(v));
            else
                mixDown(upper, lower, at.weight, values, target.ptr<std::uint8_t>(v));
        }
    });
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
