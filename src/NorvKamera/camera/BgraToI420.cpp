#include "NorvKamera/camera/BgraToI420.h"

#include <algorithm>
#include <cstring>

namespace tessora {

namespace {

// BT.709 weights scaled to 219 (luma) and 224 (chroma) levels out of 255, in 1/65536. The
// chroma rows sum to 0, so grey stays at 128 exactly; the luma row sums to 219 levels.
constexpr int fraction = 16;
constexpr std::int32_t yr = 11966, yg = 40254, yb = 4064;
struct ChromaWeights {
    std::int32_t ur, ug, ub, vr, vg, vb;
};
constexpr ChromaWeights bt709{-6596, -22188, 28784, 28784, -26145, -2639};

// The same weights times 8/7, for a sum of 14 samples instead of 16.
constexpr std::int32_t timesEightSevenths(std::int32_t c) { return (c * 16 + (c < 0 ? -7 : 7)) / 14; }
constexpr ChromaWeights bt709Of14{
    timesEightSevenths(bt709.ur), -timesEightSevenths(bt709.ur) - timesEightSevenths(bt709.ub),
    timesEightSevenths(bt709.ub), timesEightSevenths(bt709.vr),
    -timesEightSevenths(bt709.vr) - timesEightSevenths(bt709.vb), timesEightSevenths(bt709.vb)};

// A pixel read as one little-endian word: B in the lowest byte, then G, R, A.
inline std::uint32_t pixel(const std::uint8_t* row, int x) {
    std::uint32_t p;
    std::memcpy(&p, row + 4 * static_cast<std::ptrdiff_t>(x), sizeof p);
    return p;
}

// The row loops are written once and built twice, for plain x86-64 and for AVX2 (the same
// integer arithmetic, so both give the same bytes); chosenRows() picks one.
__attribute__((always_inline)) inline void lumaRow(const std::uint8_t* src, int width,
                                                   std::uint8_t* dst) {
    constexpr std::int32_t bias = (16 << fraction) + (1 << (fraction - 1));
    for (int x = 0; x < width; ++x) {
        const std::uint32_t p = pixel(src, x);
        const auto b = static_cast<std::int32_t>(p & 0xFF);
        const auto g = static_cast<std::int32_t>((p >> 8) & 0xFF);
        const auto r = static_cast<std::int32_t>((p >> 16) & 0xFF);
        dst[x] = static_cast<std::uint8_t>((yr * r + yg * g + yb * b + bias) >> fraction);
    }
}

// One chroma row from four source rows weighted 1, 3, 3, 1, each column pair summed: every
// channel is a sum of 16 samples (14 when first is false: the first row left out). B and R
// travel together in the two halves of one word (at most 16 × 255, no carry between them).
__attribute__((always_inline)) inline void chromaRow(const std::uint8_t* r0, const std::uint8_t* r1,
                                                     const std::uint8_t* r2, const std::uint8_t* r3,
                                                     bool first, const ChromaWeights& weights,
                                                     int pairs, std::uint8_t* u, std::uint8_t* v) {
    const ChromaWeights w = weights;
    const std::uint32_t firstMask = first ? ~0u : 0u;
    constexpr int shift = fraction + 4;
    constexpr std::int32_t bias = (128 << shift) + (1 << (shift - 1));
    constexpr std::uint32_t rbMask = 0x00FF00FF;
    const auto rb = [](const std::uint8_t* row, int i) {
        return (pixel(row, 2 * i) & rbMask) + (pixel(row, 2 * i + 1) & rbMask);
    };
    const auto gg = [](const std::uint8_t* row, int i) {
        return ((pixel(row, 2 * i) >> 8) & 0xFF) + ((pixel(row, 2 * i + 1) >> 8) & 0xFF);
    };
    for (int i = 0; i < pairs; ++i) {
        const std::uint32_t sumRb =
            (rb(r0, i) & firstMask) + 3 * (rb(r1, i) + rb(r2, i)) + rb(r3, i);
        const std::uint32_t sumG =
            (gg(r0, i) & firstMask) + 3 * (gg(r1, i) + gg(r2, i)) + gg(r3, i);
        const auto b = static_cast<std::int32_t>(sumRb & 0xFFFF);
        const auto r = static_cast<std::int32_t>(sumRb >> 16);
        const auto g = static_cast<std::int32_t>(sumG);
        u[i] = static_cast<std::uint8_t>((w.ur * r + w.ug * g + w.ub * b + bias) >> shift);
        v[i] = static_cast<std::uint8_t>((w.vr * r + w.vg * g + w.vb * b + bias) >> shift);
    }
}

struct Rows {
    void (*luma)(const std::uint8_t* src, int width, std::uint8_t* dst);
    void (*chroma)(const std::uint8_t* r0, const std::uint8_t* r1, const std::uint8_t* r2,
                   const std::uint8_t* r3, bool first, const ChromaWeights& weights, int pairs,
                   std::uint8_t* u, std::uint8_t* v);
};

void lumaRowPlain(const std::uint8_t* src, int width, std::uint8_t* dst) {
    lumaRow(src, width, dst);
}

void chromaRowPlain(const std::uint8_t* r0, const std::uint8_t* r1, const std::uint8_t* r2,
                    const std::uint8_t* r3, bool first, const ChromaWeights& weights, int pairs,
                    std::uint8_t* u, std::uint8_t* v) {
    chromaRow(r0, r1, r2, r3, first, weights, pairs, u, v);
}

constexpr Rows plainRows{lumaRowPlain, chromaRowPlain};

#if defined(__x86_64__)
__attribute__((target("avx2"))) void lumaRowAvx2(const std::uint8_t* src, int width,
                                                 std::uint8_t* dst) {
    lumaRow(src, width, dst);
}

__attribute__((target("avx2"))) void chromaRowAvx2(const std::uint8_t* r0, const std::uint8_t* r1,
                                                   const std::uint8_t* r2, const std::uint8_t* r3,
                                                   bool first, const ChromaWeights& weights,
                                                   int pairs, std::uint8_t* u, std::uint8_t* v) {
    chromaRow(r0, r1, r2, r3, first, weights, pairs, u, v);
}

constexpr Rows avx2Rows{lumaRowAvx2, chromaRowAvx2};

bool avx2Available() {
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return available;
}
#else
bool avx2Available() { return false; }
#endif

// Whether the AVX2 loops run: where the processor has them, unless useAvx2Conversion said no.
bool& avx2Chosen() {
    static bool chosen = avx2Available();
    return chosen;
}

const Rows& chosenRows() {
#if defined(__x86_64__)
    if (avx2Chosen()) return avx2Rows;
#endif
    return plainRows;
}

}  // namespace

bool useAvx2Conversion(bool avx2) {
    if (avx2 && !avx2Available()) return false;
    avx2Chosen() = avx2;
    return true;
}

bool avx2Conversion() { return avx2Chosen(); }

void bgraToI420(const std::uint8_t* bgra, std::ptrdiff_t stride, int width, int height,
                const I420Planes& out) {
    const Rows& loops = chosenRows();
    const auto row = [&](int y) { return bgra + stride * y; };
    for (int y = 0; y < height; ++y) loops.luma(row(y), width, out.y + out.yStride * y);
    const int pairs = width / 2;
    for (int j = 0; j < height / 2; ++j) {
        // Source rows for weights 1, 3, 3, 1. libswscale's filter has at most height − 2 taps:
        // a 4-row picture averages its row pairs, a 2-row one keeps its second row, and a 6-row
        // one drops the first chroma row's tap above the picture instead of repeating row 0.
        int rows[4];
        bool first = true;
        if (height == 6 && j == 0) {
            rows[0] = rows[1] = 0;
            rows[2] = 1;
            rows[3] = 2;
            first = false;
        } else if (height >= 6) {
            rows[0] = std::max(2 * j - 1, 0);
            rows[1] = 2 * j;
            rows[2] = 2 * j + 1;
            rows[3] = std::min(2 * j + 2, height - 1);
        } else if (height == 4) {
            rows[0] = rows[1] = 2 * j;
            rows[2] = rows[3] = 2 * j + 1;
        } else {
            rows[0] = rows[1] = rows[2] = rows[3] = 1;
        }
        loops.chroma(row(rows[0]), row(rows[1]), row(rows[2]), row(rows[3]), first,
                  first ? bt709 : bt709Of14, pairs,
                  out.u + out.uStride * j, out.v + out.vStride * j);
    }
}

}  // namespace tessora
