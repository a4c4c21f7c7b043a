#include "CameraFraming/FrameCropper.h"

#include <algorithm>
#include <array>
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
bool wideAvailable() {
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vbmi");
    }();
    return available;
}

// Whether they run: where they are available, unless useWideScaling chose the plain ones.
bool& wideChosen() {
    static bool chosen = wideAvailable();
    return chosen;
}

bool wideScaling() { return wideChosen(); }

// Where mixDownWide finds value i's byte among its two vectors of sums: the unpacks work within
// 128-bit lanes, so lane k of the low sums holds values 8k … 8k + 3, of the high ones
// 8k + 4 … 8k + 7.
alignas(64) constexpr std::array<std::uint8_t, 64> mixedBytes = [] {
    std::array<std::uint8_t, 64> order{};
    for (int i = 0; i < 32; ++i)
        order[i] = static_cast<std::uint8_t>(64 * (i % 8 / 4) + 16 * (i / 8) + 4 * (i % 4) + 2);
    return order;
}();

// mixDown on 32 values at a time. With the weights 64 times as large the sum is 64 times as
// large too, and shifting it by 16 instead of 10 gives the same value: the third byte of each
// 32-bit sum, picked out directly. The sum stays below 2^24 (at most 255 · 32 · 32 · 64 plus the
// half), so the top byte is 0 and the value is that byte.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void mixDownWide(
    const std::uint16_t* upper, const std::uint16_t* lower, int weight, std::size_t count,
    std::uint8_t* out) {
    const int upperWeight = weightSum - weight;
    constexpr int scaled = 16 - 2 * weightBits;
    const __m512i weights = _mm512_set1_epi32((upperWeight | weight << 16) << scaled);
    const __m512i half = _mm512_set1_epi32(1 << 15);
    const __m512i pick = _mm512_load_si512(mixedBytes.data());
    std::size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m512i u = _mm512_loadu_si512(upper + i);
        const __m512i l = _mm512_loadu_si512(lower + i);
        const __m512i low =
            _mm512_add_epi32(_mm512_madd_epi16(_mm512_unpacklo_epi16(u, l), weights), half);
        const __m512i high =
            _mm512_add_epi32(_mm512_madd_epi16(_mm512_unpackhi_epi16(u, l), weights), half);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm512_castsi512_si256(_mm512_permutex2var_epi8(low, pick, high)));
    }
    constexpr int shift = 2 * weightBits;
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
                                                                        const int* bases,
                                                                        std::size_t count,
                                                                        std::uint16_t* out) {
    for (std::size_t j = 0; j < count; ++j) {
        const Block& block = blocks[j];
        const int base = bases[j];
        const int left = rowBytes - base;
        const auto mask = [](int bytes) {
            return bytes >= 64 ? ~__mmask64(0)
                               : bytes <= 0 ? __mmask64(0) : (__mmask64(1) << bytes) - 1;
        };
        // Masked loads only at the row's end: they cost more than plain ones.
        const __m512i first = left >= 128 ? _mm512_loadu_si512(row + base)
                                          : _mm512_maskz_loadu_epi8(mask(left), row + base);
        const __m512i second = left >= 128
                                   ? _mm512_loadu_si512(row + base + 64)
                                   : _mm512_maskz_loadu_epi8(mask(left - 64), row + base + 64);
        const __m512i pairs =
            _mm512_permutex2var_epi8(first, _mm512_load_si512(block.offset), second);
        _mm512_storeu_si512(out + 32 * j,
                            _mm512_maddubs_epi16(pairs, _mm512_load_si512(block.weight)));
    }
}

// NV12 to BGRA as cv::cvtColorTwoPlane(COLOR_YUV2BGRA_NV12) computes it, bit for bit: BT.601
// video range in fixed point of 20 bits, Y below 16 taken as 16, each chroma pair for its 2 × 2
// pixels.
constexpr int yuvShift = 20;
constexpr int yuvY = 1220542;
constexpr int yuvUB = 2116026;
constexpr int yuvUG = -409993;
constexpr int yuvVG = -852492;
constexpr int yuvVR = 1673527;

std::uint8_t yuvChannel(int value) {
    return static_cast<std::uint8_t>(std::clamp(value >> yuvShift, 0, 255));
}

// Pixels from…to of two rows sharing one chroma row (from even).
void nv12PairPlain(const std::uint8_t* luma0, const std::uint8_t* luma1,
                   const std::uint8_t* chroma, int from, int to, std::uint8_t* out0,
                   std::uint8_t* out1) {
    constexpr int half = 1 << (yuvShift - 1);
    for (int x = from; x < to; x += 2) {
        const int u = chroma[x] - 128;
        const int v = chroma[x + 1] - 128;
        const int ruv = half + yuvVR * v;
        const int guv = half + yuvVG * v + yuvUG * u;
        const int buv = half + yuvUB * u;
        for (int k = 0; k < 4; ++k) {
            const int column = x + (k & 1);
            const std::uint8_t* luma = k < 2 ? luma0 : luma1;
            std::uint8_t* out = (k < 2 ? out0 : out1) + 4 * column;
            const int y = std::max(0, luma[column] - 16) * yuvY;
            out[0] = yuvChannel(y + buv);
            out[1] = yuvChannel(y + guv);
            out[2] = yuvChannel(y + ruv);
            out[3] = 255;
        }
    }
}

// 16 pixels of a row from their Y bytes and each one's chroma terms.
__attribute__((target("avx512f,avx512bw"))) inline void nv12Sixteen(const std::uint8_t* luma,
                                                                   __m512i ruv, __m512i guv,
                                                                   __m512i buv,
                                                                   std::uint8_t* out) {
    // max(0, Y − 16) on the bytes, then widened.
    const __m512i y = _mm512_mullo_epi32(
        _mm512_cvtepu8_epi32(_mm_subs_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(luma)),
                                           _mm_set1_epi8(16))),
        _mm512_set1_epi32(yuvY));
    const __m512i b = _mm512_srai_epi32(_mm512_add_epi32(y, buv), yuvShift);
    const __m512i g = _mm512_srai_epi32(_mm512_add_epi32(y, guv), yuvShift);
    const __m512i r = _mm512_srai_epi32(_mm512_add_epi32(y, ruv), yuvShift);
    // The packs saturate, which is the clamp into 0…255 (the channels lie well inside 16 bits).
    // Each 128-bit lane, four pixels, ends as their B, G, R and alpha bytes in rows of four,
    // which the shuffle turns into the pixels.
    const __m512i bg = _mm512_packs_epi32(b, g);
    const __m512i ra = _mm512_packs_epi32(r, _mm512_set1_epi32(255));
    const __m512i rows = _mm512_packus_epi16(bg, ra);
    const __m512i pixels = _mm512_broadcast_i32x4(
        _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
    _mm512_storeu_si512(out, _mm512_shuffle_epi8(rows, pixels));
}

// nv12PairPlain on 32 pixels of each row at a time.
__attribute__((target("avx512f,avx512bw"))) void nv12PairWide(const std::uint8_t* luma0,
                                                              const std::uint8_t* luma1,
                                                              const std::uint8_t* chroma,
                                                              int width, std::uint8_t* out0,
                                                              std::uint8_t* out1) {
    const __m512i half = _mm512_set1_epi32(1 << (yuvShift - 1));
    const __m512i c128 = _mm512_set1_epi32(128);
    // Chroma pair i serves pixels 2i and 2i + 1.
    const __m512i spreads[2] = {
        _mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7),
        _mm512_setr_epi32(8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15)};
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        // 16 chroma pairs: U in the low byte of each 16-bit word, V in the high one.
        const __m512i pairs = _mm512_cvtepu16_epi32(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(chroma + x)));
        const __m512i u =
            _mm512_sub_epi32(_mm512_and_si512(pairs, _mm512_set1_epi32(255)), c128);
        const __m512i v = _mm512_sub_epi32(_mm512_srli_epi32(pairs, 8), c128);
        const __m512i ruv =
            _mm512_add_epi32(half, _mm512_mullo_epi32(_mm512_set1_epi32(yuvVR), v));
        const __m512i guv = _mm512_add_epi32(
            _mm512_add_epi32(half, _mm512_mullo_epi32(_mm512_set1_epi32(yuvVG), v)),
            _mm512_mullo_epi32(_mm512_set1_epi32(yuvUG), u));
        const __m512i buv =
            _mm512_add_epi32(half, _mm512_mullo_epi32(_mm512_set1_epi32(yuvUB), u));
        for (int k = 0; k < 2; ++k) {
            const __m512i r = _mm512_permutexvar_epi32(spreads[k], ruv);
            const __m512i g = _mm512_permutexvar_epi32(spreads[k], guv);
            const __m512i b = _mm512_permutexvar_epi32(spreads[k], buv);
            const int at = x + 16 * k;
            nv12Sixteen(luma0 + at, r, g, b, out0 + 4 * at);
            nv12Sixteen(luma1 + at, r, g, b, out1 + 4 * at);
        }
    }
    nv12PairPlain(luma0, luma1, chroma, x, width, out0, out1);
}

// count values of scratch that start on a cache line, so that no vector load or store on them
// splits one; scratch is grown only, so that steady cropping allocates nothing.
template <class T>
T* onCacheLines(std::vector<T>& scratch, std::size_t count) {
    constexpr std::size_t line = 64;
    static_assert(line % sizeof(T) == 0);
    scratch.resize(std::max(scratch.size(), count + line / sizeof(T)));
    const std::size_t misplaced = reinterpret_cast<std::uintptr_t>(scratch.data()) % line;
    return scratch.data() + (line - misplaced) % line / sizeof(T);
}

// Rows first … first + count of the part (first and count even) into out, whose rows lie
// stride bytes apart; the wide kernels on this thread.
void convertNv12Rows(const cv::Mat& luma, const cv::Mat& chroma, int first, int count,
                     std::uint8_t* out, std::size_t stride) {
    assert(first % 2 == 0 && count % 2 == 0);
    if (!wideScaling()) {
        // OpenCV's own vector code, which writes into out as it is.
        cv::Mat rows(count, luma.cols, CV_8UC4, out, stride);
        cv::cvtColorTwoPlane(luma.rowRange(first, first + count),
                             chroma.rowRange(first / 2, (first + count) / 2), rows,
                             cv::COLOR_YUV2BGRA_NV12);
        return;
    }
    for (int y = first; y < first + count; y += 2) {
        std::uint8_t* pair = out + static_cast<std::size_t>(y - first) * stride;
        nv12PairWide(luma.ptr<std::uint8_t>(y), luma.ptr<std::uint8_t>(y + 1),
                     chroma.ptr<std::uint8_t>(y / 2), luma.cols, pair, pair + stride);
    }
}

}  // namespace

void FrameCropper::convertNv12(const cv::Mat& luma, const cv::Mat& chroma, cv::Mat& bgra) {
    assert(luma.rows % 2 == 0 && luma.cols % 2 == 0 && chroma.rows * 2 == luma.rows &&
           chroma.cols * 2 == luma.cols && bgra.size() == luma.size() && bgra.type() == CV_8UC4);
    if (!wideScaling()) {
        cv::cvtColorTwoPlane(luma, chroma, bgra, cv::COLOR_YUV2BGRA_NV12);
        return;
    }
    // Pairs of rows share a chroma row; like OpenCV's, on its threads (one within a stripe).
    parallelRows(luma.rows / 2, [&](const cv::Range& pairs) {
        convertNv12Rows(luma, chroma, 2 * pairs.start, 2 * (pairs.end - pairs.start),
                        bgra.ptr<std::uint8_t>(2 * pairs.start), bgra.step);
    });
}

cv::Rect2d FrameCropper::cropRead(const cv::Rect2d& crop, cv::Size source) {
    // Pixel coordinates are made from the crop, so NaN, infinities and empty crops must never
    // get that far: they stand for the whole source.
    const bool usable = std::isfinite(crop.x) && std::isfinite(crop.y) &&
                        std::isfinite(crop.x + crop.width) && std::isfinite(crop.y + crop.height) &&
                        crop.width > 0 && crop.height > 0;
    return usable ? crop : cv::Rect2d(0, 0, source.width, source.height);
}

bool FrameCropper::useWideScaling(bool wide) {
    if (wide && !wideAvailable())
        return false;
    wideChosen() = wide;
    return true;
}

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

FrameCropper::Part FrameCropper::prepare(const PixelBuffer& source, const cv::Rect2d& crop,
                                         const ImageFilter& filter) {
    const bool nv12 = source.format() == PixelFormat::nv12;
    const Span columns = spanRead(crop.x, crop.width, source.width(), nv12);
    const Span rows = spanRead(crop.y, crop.height, source.height(), nv12);
    const cv::Rect part(columns.begin, rows.begin, columns.end - columns.begin,
                        rows.end - rows.begin);

    Part prepared;
    Image& image = prepared.image;
    image.origin = part.tl();
    image.extent = {source.width(), source.height()};
    if (!nv12 && !filter) {
        image.pixels = base::matView(source)(part);
        return prepared;
    }
    const cv::Rect chroma(part.x / 2, part.y / 2, part.width / 2, part.height / 2);
    if (nv12 && !filter) {
        prepared.luma = base::matView(source, 0)(part);
        prepared.chroma = base::matView(source, 1)(chroma);
        return prepared;
    }
    if (m_scratch.cols < part.width || m_scratch.rows < part.height) {
        m_scratch.create(std::max(m_scratch.rows, part.height),
                         std::max(m_scratch.cols, part.width), CV_8UC4);
    }
    // A view of the right size and type, so the conversions below write into it in place.
    image.pixels = m_scratch(cv::Rect(0, 0, part.width, part.height));
    if (nv12) {
        convertNv12(base::matView(source, 0)(part), base::matView(source, 1)(chroma),
                    image.pixels);
    } else {
        // The filter works in place, and the source frame is shared with other stages.
        base::matView(source)(part).copyTo(image.pixels);
    }
    filter(image);
    assert(image.pixels.type() == CV_8UC4);
    return prepared;
}

cv::Mat FrameCropper::pixelsOf(const Part& part) {
    if (part.luma.empty())
        return part.image.pixels;
    const cv::Size size = part.luma.size();
    if (m_scratch.cols < size.width || m_scratch.rows < size.height) {
        m_scratch.create(std::max(m_scratch.rows, size.height),
                         std::max(m_scratch.cols, size.width), CV_8UC4);
    }
    cv::Mat pixels = m_scratch(cv::Rect(cv::Point(0, 0), size));
    convertNv12(part.luma, part.chroma, pixels);
    return pixels;
}

namespace {

// The rows of a BGRA picture as they are.
struct PictureRows {
    const cv::Mat& pixels;

    int width() const { return pixels.cols; }
    int height() const { return pixels.rows; }
    struct Reader {
        const cv::Mat& pixels;
        const std::uint8_t* row(int y) { return pixels.ptr<std::uint8_t>(y); }
    };
    Reader reader() const { return {pixels}; }
};

// The rows of an NV12 part converted to BGRA a band at a time as they are asked for, in the
// order the scaling asks (downwards): the converted band stays in the first-level cache until it
// is scaled, where converting the whole part first would have it leave the cache before.
// Converting a band gives the very bytes of converting the whole part (each chroma pair serves
// its own 2 × 2 pixels). Each reader (one per thread's stripe) converts on its own thread, into a
// band of its own.
struct Nv12Rows {
    const cv::Mat& luma;
    const cv::Mat& chroma;
    // With the wide kernels the two rows of one chroma row (a 1080p band is 15 KiB); OpenCV's
    // conversion has a cost per call, which 16 rows share.
    static int bandRows() { return wideScaling() ? 2 : 16; }

    int width() const { return luma.cols; }
    int height() const { return luma.rows; }
    struct Reader {
        const cv::Mat& luma;
        const cv::Mat& chroma;
        int first = -1;
        int count = 0;
        std::uint8_t* band = nullptr;

        const std::uint8_t* row(int y) {
            const std::size_t rowBytes = 4 * static_cast<std::size_t>(luma.cols);
            if (y < first || y >= first + count) {
                first = y & ~1;
                const int rows = bandRows();
                count = std::min(rows, luma.rows - first);
                // Per thread.
                thread_local std::vector<std::uint8_t> store;
                band = onCacheLines(store, rowBytes * static_cast<std::size_t>(rows));
                convertNv12Rows(luma, chroma, first, count, band, rowBytes);
            }
            return band + static_cast<std::size_t>(y - first) * rowBytes;
        }
    };
    Reader reader() const { return {luma, chroma}; }
};

}  // namespace

void FrameCropper::warp(const Part& part, const cv::Rect2d& crop, cv::Mat& target) {
    // Output pixel centre u + 0.5 lands on source position crop.x + (u + 0.5) · scale, whose
    // pixel index is that minus 0.5; then into the part's own coordinates.
    const double sx = crop.width / static_cast<double>(m_output.width);
    const double sy = crop.height / static_cast<double>(m_output.height);
    const double x0 = crop.x + 0.5 * sx - 0.5 - part.image.origin.x;
    const double y0 = crop.y + 0.5 * sy - 0.5 - part.image.origin.y;
    const cv::Size size = part.luma.empty() ? part.image.pixels.size() : part.luma.size();
    // The same size at whole-pixel bounds (the whole frame, mostly) samples every pixel exactly:
    // a copy gives the very same result at a fraction of the cost.
    if (sx == 1 && sy == 1 && x0 == std::floor(x0) && y0 == std::floor(y0)) {
        const cv::Rect read(static_cast<int>(x0), static_cast<int>(y0), target.cols, target.rows);
        if ((read & cv::Rect(cv::Point(0, 0), size)) == read) {
            pixelsOf(part)(read).copyTo(target);
            return;
        }
    }
    if (part.luma.empty())
        scale(PictureRows{part.image.pixels}, {sx, x0, sy, y0}, target);
    else
        scale(Nv12Rows{part.luma, part.chroma}, {sx, x0, sy, y0}, target);
}

template <class Rows>
void FrameCropper::scale(const Rows& source, const Mapping& mapping, cv::Mat& target) {
    const int width = source.width();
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
    m_blockBases.clear();
    if (wideScaling()) {
        for (int u0 = 0; u0 + 8 <= columns; u0 += 8) {
            ColumnBlock block;
            const int base = m_columns[static_cast<std::size_t>(u0)].first;
            bool fits = true;
            for (int k = 0; k < 32; ++k) {
                const ColumnTaps& taps = m_columns[static_cast<std::size_t>(u0 + k / 4)];
                const int c = k % 4;
                const int a = taps.first + c - base;
                const int b = taps.second + c - base;
                fits = fits && a >= 0 && a < 128 && b >= 0 && b < 128;
                block.offset[2 * k] = static_cast<std::uint8_t>(a & 127);
                block.offset[2 * k + 1] = static_cast<std::uint8_t>(b & 127);
                block.weight[2 * k] = static_cast<std::int8_t>(taps.weight[c]);
                block.weight[2 * k + 1] = static_cast<std::int8_t>(taps.weight[4 + c]);
            }
            if (!fits)
                break;
            m_blocks.push_back(block);
            m_blockBases.push_back(base);
        }
    }
    const int wideColumns = 8 * static_cast<int>(m_blocks.size());
    // One source row scaled across: each value the two taps' bytes times their weights.
    const auto across = [&](typename Rows::Reader& rows, int y, std::uint16_t* out) {
        const std::uint8_t* row = rows.row(y);
        if (wideColumns > 0) {
            acrossWide(row, 4 * width, m_blocks.data(), m_blockBases.data(), m_blocks.size(), out);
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
    const int height = source.height();
    // Output rows go to the threads in bands, so that neighbours share the source rows they mix.
    constexpr int bandRows = 32;
    const int bands = (target.rows + bandRows - 1) / bandRows;
    parallelRows(bands, [&](const cv::Range& range) {
        // The two source rows the last output row mixed, scaled across; per thread, grown only.
        thread_local std::vector<std::uint16_t> scaledRows;
        // Both rows on cache lines: the lower one after the upper's whole lines.
        const std::size_t lineValues = (values + 31) / 32 * 32;
        std::uint16_t* upper = onCacheLines(scaledRows, lineValues + values);
        std::uint16_t* lower = upper + lineValues;
        int upperRow = -1;
        int lowerRow = -1;
        typename Rows::Reader rows = source.reader();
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
                    across(rows, top, upper);
                    upperRow = top;
                }
            }
            if (lowerRow != bottom) {
                across(rows, bottom, lower);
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
                          const ImageFilter& filter, const ImageFilter& outputFilter) {
    Image output;
    output.extent = {static_cast<int>(m_output.width), static_cast<int>(m_output.height)};
    if (source.isEmpty())
        return output;
    const cv::Rect2d usable = cropRead(crop, {source.width(), source.height()});
    const Part part = prepare(source, usable, filter);
    output.pixels.create(output.extent, CV_8UC4);
    warp(part, usable, output.pixels);
    if (outputFilter) {
        outputFilter(output);
        assert(output.pixels.type() == CV_8UC4);
    }
    return output;
}

void FrameCropper::filterOutput(cv::Mat& target, const ImageFilter& outputFilter) const {
    if (!outputFilter)
        return;
    Image output{target, {0, 0},
                 {static_cast<int>(m_output.width), static_cast<int>(m_output.height)}};
    outputFilter(output);
    // Filters change the pixels in place: here those of the destination buffer.
    assert(output.pixels.data == target.data);
}

base::Expected<void, FramingError> FrameCropper::renderInto(const PixelBuffer& source,
                                                            const cv::Rect2d& crop,
                                                            const PixelBuffer& destination,
                                                            const ImageFilter& filter,
                                                            const ImageFilter& outputFilter) {
    if (source.isEmpty() || destination.isEmpty() || destination.format() != PixelFormat::bgra)
        return base::unexpected(FramingError::pixelBuffer(EINVAL));
    const cv::Rect2d usable = cropRead(crop, {source.width(), source.height()});
    const Part part = prepare(source, usable, filter);
    cv::Mat target = base::matView(destination)(
        cv::Rect(0, 0, std::min(destination.width(), static_cast<int>(m_output.width)),
                 std::min(destination.height(), static_cast<int>(m_output.height))));
    warp(part, usable, target);
    filterOutput(target, outputFilter);
    return {};
}

base::Expected<base::PixelBuffer, FramingError> FrameCropper::crop(
    const PixelBuffer& source, const cv::Rect2d& crop, const ImageFilter& filter,
    const ImageFilter& outputFilter) {
    if (source.isEmpty())
        return base::unexpected(FramingError::pixelBuffer(EINVAL));
    auto buffer = takeBuffer();
    if (!buffer)
        return base::unexpected(FramingError::pixelBuffer(base::status(buffer.error())));
    auto rendered = renderInto(source, crop, *buffer, filter, outputFilter);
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
                                                        const ImageFilter& filter,
                                                        const ImageFilter& outputFilter) {
    return renderInto(source, crop, destination, filter, outputFilter);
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
