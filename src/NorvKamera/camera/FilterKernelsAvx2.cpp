// The filter kernels on 256-bit vectors, 8 pixels at a time; the tables are looked up with
// gathers. Everything in this file is compiled for AVX2 (the pragma comes before any header), so
// it includes nothing that other files compile too.
#pragma GCC target("avx2")
// Products and sums stay apart, as in the 128-bit steps: a fused multiply-add rounds once
// and would move pixels by a level now and then.
#pragma GCC optimize("fp-contract=off")

#include <immintrin.h>

#include "NorvKamera/camera/FilterKernels.h"

namespace tessora::filterkernels {

namespace {

struct Lanes {
    using F = __m256;
    using I = __m256i;
    static constexpr int n = 8;

    static F set(float v) { return _mm256_set1_ps(v); }
    static I seti(int v) { return _mm256_set1_epi32(v); }
    static F load(const float* p) { return _mm256_loadu_ps(p); }
    static F load(const float* p, int count) {
        if (count >= n)
            return _mm256_loadu_ps(p);
        float part[n] = {};
        __builtin_memcpy(part, p, sizeof(float) * static_cast<unsigned>(count));
        return _mm256_loadu_ps(part);
    }
    static void store(float* p, F v) { _mm256_storeu_ps(p, v); }
    static void store(float* p, F v, int count) {
        if (count >= n) {
            _mm256_storeu_ps(p, v);
            return;
        }
        float part[n];
        _mm256_storeu_ps(part, v);
        __builtin_memcpy(p, part, sizeof(float) * static_cast<unsigned>(count));
    }
    static I loadPixels(const std::uint8_t* p, int count) {
        if (count >= n)
            return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        std::uint8_t part[4 * n] = {};
        __builtin_memcpy(part, p, 4 * static_cast<unsigned>(count));
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(part));
    }
    static void storePixels(std::uint8_t* p, I v, int count) {
        if (count >= n) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
            return;
        }
        std::uint8_t part[4 * n];
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(part), v);
        __builtin_memcpy(p, part, 4 * static_cast<unsigned>(count));
    }
    template <int channel>
    static I byteOf(I px) {
        return _mm256_and_si256(_mm256_srli_epi32(px, 8 * channel), seti(255));
    }
    static F toFloat(I v) { return _mm256_cvtepi32_ps(v); }
    // Of whole numbers.
    static I toInt(F v) { return _mm256_cvttps_epi32(v); }
    // To the nearest (ties to even) and into 0…255; NaN becomes 0.
    static F roundClamp(F v) {
        const F rounded = _mm256_round_ps(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        return _mm256_min_ps(_mm256_max_ps(rounded, _mm256_setzero_ps()), set(255));
    }
    // To the nearest and at most 255, of a value known to be at least 0.
    static F roundUnder255(F v) {
        return _mm256_min_ps(_mm256_round_ps(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC),
                             set(255));
    }
    static F min(F a, F b) { return _mm256_min_ps(a, b); }
    static F max(F a, F b) { return _mm256_max_ps(a, b); }
    static F sqrt(F v) { return _mm256_sqrt_ps(v); }
    static I lanes() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }
    // The first pixel of each group of four.
    static I quads() { return _mm256_setr_epi32(0, 0, 0, 0, 4, 4, 4, 4); }
    static F ramp() { return _mm256_setr_ps(0.5f, 1.5f, 2.5f, 3.5f, 0.5f, 1.5f, 2.5f, 3.5f); }
    // The row pass of the blur loads each tap: shifting across 128-bit halves costs more.
    static constexpr bool shifts = false;
    template <int j>
    static F shifted(F, F b) { return b; }
    static F broadcastLane(F v, int) { return v; }
    static F keepLanes(F v, F, int) { return v; }
    static I pack(F b, F g, F r, I original) {
        const I bg = _mm256_or_si256(toInt(b), _mm256_slli_epi32(toInt(g), 8));
        const I rgb = _mm256_or_si256(bg, _mm256_slli_epi32(toInt(r), 16));
        return _mm256_or_si256(rgb, _mm256_and_si256(original, seti(int(0xff000000u))));
    }

    // The table as 32-bit words.
    struct Table {
        const std::int32_t* words = nullptr;
        Table() = default;
        Table(const std::uint8_t*, const std::int32_t* wide) : words(wide) {}
    };
    // index holds 0…255 in each lane.
    static I look(const Table& t, I index) { return _mm256_i32gather_epi32(t.words, index, 4); }
    // The table's value for byte channel of each pixel.
    template <int channel>
    static I lookByte(const Table& t, I px) {
        return look(t, byteOf<channel>(px));
    }
};

#include "NorvKamera/camera/FilterKernelBody.h"

constexpr Kernels kernels = Body<Lanes>::kernels("AVX2");

}  // namespace

const Kernels& avx2Kernels() { return kernels; }

}  // namespace tessora::filterkernels
