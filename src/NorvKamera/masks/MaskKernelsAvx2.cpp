// The mask kernels on 256-bit vectors; the last few pixels of a row go to the plain kernels.
// Everything in this file is compiled for AVX2 (the pragma comes before any header), so it
// includes nothing that other files compile too.
#pragma GCC target("avx2")
// Products and sums stay apart, as in the plain kernels.
#pragma GCC optimize("fp-contract=off")

#include <immintrin.h>

#include "NorvKamera/masks/MaskKernels.h"

namespace tessora::maskkernels {

namespace {

// Unaligned loads and stores, so the kernels ask for no alignment of their rows.
inline __m256i load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
inline void store(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }

// Bytes in the order of pixel order B, G, R, A: [a, b] lanes each hold four pixels, packed back
// as eight pixels in order.
inline __m256i packPixels(__m256i low, __m256i high) {
    // The pack works within lanes and leaves the pixel pairs as 0-1, 4-5, 2-3, 6-7; the permute
    // swaps the middle two pairs back into order.
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), _MM_SHUFFLE(3, 1, 2, 0));
}

// Makes two output pixels per step: a 32-byte load holds eight source pixels, and each lane's four
// are one row of one block.
void quarter(const std::uint8_t* const* rows, int count, std::uint8_t* out) {
    // Each lane's four pixels grouped by channel, so that pairs of bytes add up per channel.
    const __m256i byChannel = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11,
                                               15, 0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7,
                                               11, 15);
    const __m256i ones8 = _mm256_set1_epi8(1);
    const __m256i ones16 = _mm256_set1_epi16(1);
    const __m256i half = _mm256_set1_epi32(8);
    const __m256i firstOfLanes = _mm256_setr_epi32(0, 4, 0, 4, 0, 4, 0, 4);
    int i = 0;
    for (; i + 2 <= count; i += 2) {
        // Sixteen-bit sums of two bytes each. A row adds at most 510 to one of them, so four rows
        // reach 2040 and cannot overflow.
        __m256i sum = _mm256_setzero_si256();
        for (int r = 0; r < 4; ++r) {
            const __m256i pixels = _mm256_shuffle_epi8(load(rows[r] + 16 * i), byChannel);
            sum = _mm256_add_epi16(sum, _mm256_maddubs_epi16(pixels, ones8));
        }
        // Joins the two partial sums of each channel into a 32-bit total, then adds 8 and shifts
        // by 4 for the same rounding as the plain kernel.
        const __m256i total =
            _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(sum, ones16), half), 4);
        // After both packs the first four bytes of each lane are one finished BGRA pixel; the rest
        // is repetition or filler that the permute leaves behind.
        const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(total, total), total);
        const __m256i two = _mm256_permutevar8x32_epi32(bytes, firstOfLanes);
        // Writes just the eight bytes of the two pixels, so nothing lands beyond out + 4 · count.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * i), _mm256_castsi256_si128(two));
    }
    // An odd count leaves one block. Its row pointers move on by 16 bytes per finished output
    // pixel, while out moves by 4.
    if (i < count) {
        const std::uint8_t* const rest[4] = {rows[0] + 16 * i, rows[1] + 16 * i, rows[2] + 16 * i,
                                             rows[3] + 16 * i};
        plainKernels().quarter(rest, count - i, out + 4 * i);
    }
}

// Each float goes through the same operations in the same order as in the plain kernel, only side
// by side with others. A count of 45 runs as 32, then 8, then 5 single floats.
void blurDown(const float* const* rows, const float* taps, int radius, int count, float* out) {
    const float* centre = rows[radius];
    int j = 0;
    // Four vectors at a time, so that their sums do not wait for each other.
    for (; j + 32 <= count; j += 32) {
        const __m256 middle = _mm256_set1_ps(taps[0]);
        __m256 sums[4];
        for (int v = 0; v < 4; ++v)
            sums[v] = _mm256_mul_ps(middle, _mm256_loadu_ps(centre + j + 8 * v));
        for (int t = 1; t <= radius; ++t) {
            // The tap and the two row pointers are the same for all four vectors, so they are set
            // up once per t.
            const __m256 tap = _mm256_set1_ps(taps[t]);
            const float* above = rows[radius - t] + j;
            const float* below = rows[radius + t] + j;
            for (int v = 0; v < 4; ++v) {
                const __m256 pair =
                    _mm256_add_ps(_mm256_loadu_ps(above + 8 * v), _mm256_loadu_ps(below + 8 * v));
                sums[v] = _mm256_add_ps(sums[v], _mm256_mul_ps(tap, pair));
            }
        }
        for (int v = 0; v < 4; ++v)
            _mm256_storeu_ps(out + j + 8 * v, sums[v]);
    }
    for (; j + 8 <= count; j += 8) {
        __m256 sum = _mm256_mul_ps(_mm256_set1_ps(taps[0]), _mm256_loadu_ps(centre + j));
        for (int t = 1; t <= radius; ++t) {
            const __m256 pair = _mm256_add_ps(_mm256_loadu_ps(rows[radius - t] + j),
                                              _mm256_loadu_ps(rows[radius + t] + j));
            sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_set1_ps(taps[t]), pair));
        }
        _mm256_storeu_ps(out + j, sum);
    }
    // Up to seven floats remain. Handing them to the plain kernel would need every one of the 2 ·
    // radius + 1 row pointers shifted by j, so the sum is written out here.
    for (; j < count; ++j) {
        float sum = taps[0] * centre[j];
        for (int t = 1; t <= radius; ++t)
            sum = sum + taps[t] * (rows[radius - t][j] + rows[radius + t][j]);
        out[j] = sum;
    }
}

// j counts floats, not pixels: the same channel of the pixel t places away lies 4 · t floats away.
// The loads therefore reach 4 · radius floats before the row's start and after its end, which must
// be readable.
void blurAlong(const float* row, const float* taps, int radius, int count, std::uint8_t* out) {
    int j = 0;
    const int values = 4 * count;
    // Four vectors at a time: 32 values become 32 bytes.
    for (; j + 32 <= values; j += 32) {
        __m256 sums[4];
        for (int v = 0; v < 4; ++v)
            sums[v] = _mm256_mul_ps(_mm256_set1_ps(taps[0]), _mm256_loadu_ps(row + j + 8 * v));
        for (int t = 1; t <= radius; ++t) {
            const __m256 tap = _mm256_set1_ps(taps[t]);
            for (int v = 0; v < 4; ++v) {
                const float* at = row + j + 8 * v;
                const __m256 pair =
                    _mm256_add_ps(_mm256_loadu_ps(at - 4 * t), _mm256_loadu_ps(at + 4 * t));
                sums[v] = _mm256_add_ps(sums[v], _mm256_mul_ps(tap, pair));
            }
        }
        // The conversion rounds by the current mode, to even by default, like nearbyint in the
        // plain kernel. The saturating packs below do the work of its clamp: -3 ends as 0 and 300
        // as 255.
        const __m256i a = _mm256_cvtps_epi32(sums[0]);
        const __m256i b = _mm256_cvtps_epi32(sums[1]);
        const __m256i c = _mm256_cvtps_epi32(sums[2]);
        const __m256i d = _mm256_cvtps_epi32(sums[3]);
        // packs works within lanes: a b | c d become a0 b0 a1 b1, then the bytes a0 b0 c0 d0 …
        const __m256i words = _mm256_packs_epi32(a, b);
        const __m256i words2 = _mm256_packs_epi32(c, d);
        const __m256i bytes = _mm256_packus_epi16(words, words2);
        // The packed groups of four bytes stand as a0 b0 c0 d0 a1 b1 c1 d1; taking them as 0, 4,
        // 1, 5, 2, 6, 3, 7 puts each vector's halves side by side again.
        const __m256i ordered =
            _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
        store(out + j, ordered);
    }
    // Eight floats are two pixels, so both vector loops stop on a pixel border.
    for (; j + 8 <= values; j += 8) {
        __m256 sum = _mm256_mul_ps(_mm256_set1_ps(taps[0]), _mm256_loadu_ps(row + j));
        for (int t = 1; t <= radius; ++t) {
            const __m256 pair = _mm256_add_ps(_mm256_loadu_ps(row + j - 4 * t),
                                              _mm256_loadu_ps(row + j + 4 * t));
            sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_set1_ps(taps[t]), pair));
        }
        // Packing the two 128-bit halves against each other keeps the order, so no permute is
        // needed here.
        const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(_mm256_cvtps_epi32(sum)),
                                              _mm256_extracti128_si256(_mm256_cvtps_epi32(sum), 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), _mm_packus_epi16(words, words));
    }
    // What is left is a whole pixel.
    if (j < values)
        plainKernels().blurAlong(row + j, taps, radius, (values - j) / 4, out + j);
}

// count is in bytes. The weights add up to 8, so a result is at most 8 · 255 = 2040 and the low 16
// bits of the products are all there is to keep.
void between(const std::uint8_t* upper, const std::uint8_t* lower, int weight, int count,
             std::uint16_t* out) {
    const __m256i wl = _mm256_set1_epi16(static_cast<short>(weight));
    const __m256i wu = _mm256_set1_epi16(static_cast<short>(8 - weight));
    int j = 0;
    for (; j + 16 <= count; j += 16) {
        // Widening sixteen bytes into one whole vector keeps them in order across the lanes, so
        // the result is stored without a permute.
        const __m256i u =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + j)));
        const __m256i l =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lower + j)));
        store(out + j,
              _mm256_add_epi16(_mm256_mullo_epi16(u, wu), _mm256_mullo_epi16(l, wl)));
    }
    if (j < count)
        plainKernels().between(upper + j, lower + j, weight, count - j, out + j);
}

// Four output pixels over source pixel i, from the pixels i − 1 … i + 2 loaded at once.
inline __m256i widenFour(const std::uint16_t* row, int i) {
    // The three columns of the plain kernel's widenWeights, with each weight repeated for the four
    // channels of its output pixel.
    const __m256i before = _mm256_setr_epi16(3, 3, 3, 3, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i itself = _mm256_setr_epi16(5, 5, 5, 5, 7, 7, 7, 7, 7, 7, 7, 7, 5, 5, 5, 5);
    const __m256i after = _mm256_setr_epi16(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 3, 3, 3, 3);
    // The load takes in pixel i + 2 as well, whose values are not used but whose memory must be
    // readable.
    const __m256i four = load(row + 4 * (i - 1));
    // Each 64-bit part is one pixel. left is i − 1 for the first two outputs and right is i + 1
    // for the last two; the other places hold pixel i under a weight of 0.
    const __m256i left = _mm256_permute4x64_epi64(four, _MM_SHUFFLE(1, 1, 0, 0));
    const __m256i centre = _mm256_permute4x64_epi64(four, _MM_SHUFFLE(1, 1, 1, 1));
    const __m256i right = _mm256_permute4x64_epi64(four, _MM_SHUFFLE(2, 2, 1, 1));
    __m256i sum = _mm256_mullo_epi16(left, before);
    sum = _mm256_add_epi16(sum, _mm256_mullo_epi16(centre, itself));
    sum = _mm256_add_epi16(sum, _mm256_mullo_epi16(right, after));
    // The sum is at most 2040 · 8 + 32 = 16352, well within 16 bits. With 80 before and 800 itself
    // (10 and 100 in eighths), the first output is (240 + 4000 + 32) >> 6 = 66.
    return _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(32)), 6);
}

void widen(const std::uint16_t* row, int from, int to, std::uint8_t* out) {
    for (int x = from; x < to; x += 8) {
        // As from is a multiple of 8, i is even and the two halves cover source pixels i and i +
        // 1. The store is always eight pixels: with to = 20 the last one fills pixels 16 to 23.
        const int i = x >> 2;
        store(out + 4 * x, packPixels(widenFour(row, i), widenFour(row, i + 1)));
    }
}

void blend(std::uint8_t* out, const std::uint8_t* mask, const std::uint8_t* fill, bool constant,
           int count) {
    // Repeats each mask byte four times, once per channel, for the first and the last four pixels
    // of a group.
    const __m128i spreadLow = _mm_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
    const __m128i spreadHigh = _mm_setr_epi8(4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7);
    const __m256i full = _mm256_set1_epi16(255);
    const __m256i rounding = _mm256_set1_epi16(128);
    std::int32_t one;
    // Read whether constant is set or not, so fill must hold at least one pixel even for an empty
    // row.
    __builtin_memcpy(&one, fill, 4);
    const __m256i same = _mm256_set1_epi32(one);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i m8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(mask + i));
        // Eight uncovered pixels are left untouched, without reading the fill or the output.
        if (_mm_testz_si128(m8, m8))
            continue;
        const __m256i f = constant ? same : load(fill + 4 * i);
        std::uint8_t* pixels = out + 4 * i;
        // Fully covered: the fill itself, as the sums below would give.
        if (_mm_test_all_ones(_mm_unpacklo_epi64(m8, m8))) {
            store(pixels, f);
            continue;
        }
        const __m256i p = load(pixels);
        const __m256i mLow = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(m8, spreadLow));
        const __m256i mHigh = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(m8, spreadHigh));
        // Blends four pixels with the rounding of divide255. The sum peaks at 65025 + 128 + 254 =
        // 65407, which fits only as an unsigned 16-bit number, so the shifts must be the logical
        // ones; arithmetic shifts would take large values as negative.
        const auto half = [&](__m256i fw, __m256i pw, __m256i m) {
            __m256i x = _mm256_add_epi16(_mm256_mullo_epi16(fw, m),
                                         _mm256_mullo_epi16(pw, _mm256_sub_epi16(full, m)));
            x = _mm256_add_epi16(x, rounding);
            return _mm256_srli_epi16(_mm256_add_epi16(x, _mm256_srli_epi16(x, 8)), 8);
        };
        const __m256i low = half(_mm256_cvtepu8_epi16(_mm256_castsi256_si128(f)),
                                 _mm256_cvtepu8_epi16(_mm256_castsi256_si128(p)), mLow);
        const __m256i high = half(_mm256_cvtepu8_epi16(_mm256_extracti128_si256(f, 1)),
                                  _mm256_cvtepu8_epi16(_mm256_extracti128_si256(p, 1)), mHigh);
        store(pixels, packPixels(low, high));
    }
    // A constant fill stays on its one pixel; otherwise it moves on with the output and the mask.
    if (i < count)
        plainKernels().blend(out + 4 * i, mask + i, constant ? fill : fill + 4 * i, constant,
                             count - i);
}

// The entries are matched by position to the fields of Kernels. The functions share their names
// with the plain ones, and the unnamed namespaces keep the two sets apart.
constexpr Kernels avx2Set{"avx2", quarter, blurDown, blurAlong, between, widen, blend};

}  // namespace

const Kernels& avx2Kernels() { return avx2Set; }

}  // namespace tessora::maskkernels
