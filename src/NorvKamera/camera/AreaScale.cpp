#include "NorvKamera/camera/AreaScale.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessora {
namespace {

// The source pixels one target pixel covers along one axis, with each one's share of it; the
// shares add up to exactly `one`.
struct Span {
    int first = 0;
    std::vector<std::uint32_t> weights;
};

std::vector<Span> spans(int source, int target, std::uint32_t one) {
    std::vector<Span> made(static_cast<std::size_t>(target));
    const double step = static_cast<double>(source) / target;
    for (int i = 0; i < target; ++i) {
        const double from = i * step;
        const double to = (i + 1) * step;
        Span& span = made[static_cast<std::size_t>(i)];
        span.first = static_cast<int>(std::floor(from));
        const int end = std::min(source, static_cast<int>(std::ceil(to)));
        std::uint32_t total = 0;
        for (int k = span.first; k < end; ++k) {
            const double covered = std::min(to, k + 1.0) - std::max(from, static_cast<double>(k));
            const auto weight = static_cast<std::uint32_t>(std::lround(covered / step * one));
            span.weights.push_back(weight);
            total += weight;
        }
        // The rounding's rest goes to the largest share, so a flat area stays exactly flat.
        const auto largest = std::max_element(span.weights.begin(), span.weights.end());
        *largest += one - total;
    }
    return made;
}

// Row shares in 1/65536 (each below 2^16 when scaling down); the column sums are 8.8 fixed point,
// each row adding (value × 256 × share) >> 16, so they stay within 16 bits.
constexpr std::uint32_t rowOne = 65536;
// Column shares in 1/32768, each below 2^15, so that 16-bit sums times them fit 32 bits, summed.
constexpr std::uint32_t columnOne = 32768;
constexpr int shift = 8 + 15;

#if defined(__x86_64__)
// addRow's loop on 32 bytes at a time where the processor has AVX2: the same products and sums,
// so the same bytes. Returns how many bytes it did.
__attribute__((target("avx2"))) int addRowWide(std::uint16_t* sums, const std::uint8_t* row,
                                                int count, std::uint16_t weight, bool first) {
    const __m256i factor = _mm256_set1_epi16(static_cast<short>(weight));
    int k = 0;
    for (; k + 32 <= count; k += 32) {
        for (int half = 0; half < 32; half += 16) {
            const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k + half));
            // Each value times 256, as under a zero byte.
            const __m256i values = _mm256_slli_epi16(_mm256_cvtepu8_epi16(pixels), 8);
            __m256i product = _mm256_mulhi_epu16(values, factor);
            auto* at = reinterpret_cast<__m256i*>(sums + k + half);
            if (!first) product = _mm256_add_epi16(product, _mm256_loadu_si256(at));
            _mm256_storeu_si256(at, product);
        }
    }
    return k;
}

bool hasWideRows() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

// sums[k] (+)= (row[k] × 256 × weight) >> 16 over `count` bytes.
void addRow(std::uint16_t* sums, const std::uint8_t* row, int count, std::uint16_t weight,
            bool first) {
    int k = 0;
#if defined(__x86_64__)
    if (hasWideRows()) k = addRowWide(sums, row, count, weight, first);
#endif
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i factor = _mm_set1_epi16(static_cast<short>(weight));
    for (; k + 16 <= count; k += 16) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k));
        // Unpacked under a zero byte: each value times 256.
        __m128i low = _mm_mulhi_epu16(_mm_unpacklo_epi8(zero, pixels), factor);
        __m128i high = _mm_mulhi_epu16(_mm_unpackhi_epi8(zero, pixels), factor);
        auto* at = reinterpret_cast<__m128i*>(sums + k);
        if (!first) {
            low = _mm_add_epi16(low, _mm_loadu_si128(at));
            high = _mm_add_epi16(high, _mm_loadu_si128(at + 1));
        }
        _mm_storeu_si128(at, low);
        _mm_storeu_si128(at + 1, high);
    }
#endif
    for (; k < count; ++k) {
        const auto product = static_cast<std::uint16_t>((row[k] * 256u * weight) >> 16);
        sums[k] = first ? product : static_cast<std::uint16_t>(sums[k] + product);
    }
}

// One target pixel from the column sums its span covers.
void combineColumns(const std::uint16_t* pixel, const std::uint32_t* weights, std::size_t count,
                    std::uint8_t* out) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i total = _mm_setzero_si128();
    for (std::size_t k = 0; k < count; ++k, pixel += 4) {
        const __m128i sums = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixel));
        const __m128i weight = _mm_set1_epi16(static_cast<short>(weights[k]));
        // The 32-bit products of the four channels from their low and high halves.
        const __m128i low = _mm_mullo_epi16(sums, weight);
        const __m128i high = _mm_mulhi_epu16(sums, weight);
        total = _mm_add_epi32(total, _mm_unpacklo_epi16(low, high));
    }
    total = _mm_srli_epi32(_mm_add_epi32(total, _mm_set1_epi32(1 << (shift - 1))), shift);
    // Each channel is at most 255 now: two packs bring it down to bytes.
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(total, zero), zero);
    const int packed = _mm_cvtsi128_si32(bytes);
    std::memcpy(out, &packed, 4);
#else
    std::uint32_t channel[4] = {0, 0, 0, 0};
    for (std::size_t k = 0; k < count; ++k, pixel += 4) {
        for (int c = 0; c < 4; ++c) channel[c] += pixel[c] * weights[k];
    }
    for (int c = 0; c < 4; ++c)
        out[c] = static_cast<std::uint8_t>((channel[c] + (1u << (shift - 1))) >> shift);
#endif
}

}  // namespace

QImage areaScaled(const QImage& source, QSize size) {
    if (size.isEmpty() || source.isNull() || size.width() > source.width() ||
        size.height() > source.height())
        return {};
    const QImage::Format format = source.format();
    if (format != QImage::Format_ARGB32_Premultiplied && format != QImage::Format_RGB32) return {};
    QImage target(size, format);
    if (target.isNull()) return {};

    const int bytes = source.width() * 4;
    const std::vector<Span> columns = spans(source.width(), size.width(), columnOne);
    const std::vector<Span> rows = spans(source.height(), size.height(), rowOne);
    // One target row's column sums before the columns are combined.
    std::vector<std::uint16_t> sums(static_cast<std::size_t>(bytes));
    for (int y = 0; y < size.height(); ++y) {
        const Span& span = rows[static_cast<std::size_t>(y)];
        for (std::size_t r = 0; r < span.weights.size(); ++r) {
            // A share of the whole 65536 comes only from a span of one row, which scaling down
            // never makes; 65535 stands for it.
            const auto weight =
                static_cast<std::uint16_t>(std::min<std::uint32_t>(span.weights[r], 65535));
            addRow(sums.data(), source.constScanLine(span.first + static_cast<int>(r)), bytes,
                   weight, r == 0);
        }
        auto* out = target.scanLine(y);
        for (int x = 0; x < size.width(); ++x) {
            const Span& column = columns[static_cast<std::size_t>(x)];
            combineColumns(sums.data() + static_cast<std::size_t>(column.first) * 4,
                           column.weights.data(), column.weights.size(), out + x * 4);
        }
    }
    return target;
}

}  // namespace tessora
