// The filter kernels on 512-bit vectors, 16 pixels at a time; the tables are looked up with
// VBMI's byte permutes. Everything in this file is compiled for AVX-512 (the pragma comes before
// any header), so it includes nothing that other files compile too.
#pragma GCC target("avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi")
// Products and sums stay apart, as in the 128-bit steps: a fused multiply-add rounds once
// and would move pixels by a level now and then.
#pragma GCC optimize("fp-contract=off")

// GCC 12 takes the undefined upper halves inside its AVX-512 headers for uninitialised values.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include "NorvKamera/camera/FilterKernels.h"

namespace tessora::filterkernels {

namespace {

struct Lanes {
    using F = __m512;
    using I = __m512i;
    static constexpr int n = 16;

    static __mmask16 first(int count) {
        return count >= n ? __mmask16(0xffff) : __mmask16((1u << count) - 1);
    }
    static F set(float v) { return _mm512_set1_ps(v); }
    static I seti(int v) { return _mm512_set1_epi32(v); }
    static F load(const float* p) { return _mm512_loadu_ps(p); }
    static F load(const float* p, int count) {
        return count >= n ? _mm512_loadu_ps(p) : _mm512_maskz_loadu_ps(first(count), p);
    }
    static void store(float* p, F v) { _mm512_storeu_ps(p, v); }
    static void store(float* p, F v, int count) {
        if (count >= n)
            _mm512_storeu_ps(p, v);
        else
            _mm512_mask_storeu_ps(p, first(count), v);
    }
    static I loadPixels(const std::uint8_t* p, int count) {
        return count >= n ? _mm512_loadu_si512(p) : _mm512_maskz_loadu_epi32(first(count), p);
    }
    static void storePixels(std::uint8_t* p, I v, int count) {
        if (count >= n)
            _mm512_storeu_si512(p, v);
        else
            _mm512_mask_storeu_epi32(p, first(count), v);
    }
    template <int channel>
    static I byteOf(I px) {
        return _mm512_and_si512(_mm512_srli_epi32(px, 8 * channel), seti(255));
    }
    static F toFloat(I v) { return _mm512_cvtepi32_ps(v); }
    // Of whole numbers.
    static I toInt(F v) { return _mm512_cvttps_epi32(v); }
    // To the nearest (ties to even) and into 0…255; NaN becomes 0.
    static F roundClamp(F v) {
        const F rounded = _mm512_roundscale_ps(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        return _mm512_min_ps(_mm512_max_ps(rounded, _mm512_setzero_ps()), set(255));
    }
    // To the nearest and at most 255, of a value known to be at least 0.
    static F roundUnder255(F v) {
        return _mm512_min_ps(_mm512_roundscale_ps(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC),
                             set(255));
    }
    static F min(F a, F b) { return _mm512_min_ps(a, b); }
    static F max(F a, F b) { return _mm512_max_ps(a, b); }
    static F sqrt(F v) { return _mm512_sqrt_ps(v); }
    static I lanes() {
        return _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    }
    // The first pixel of each group of four.
    static I quads() {
        return _mm512_setr_epi32(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12);
    }
    static F ramp() {
        return _mm512_setr_ps(0.5f, 1.5f, 2.5f, 3.5f, 0.5f, 1.5f, 2.5f, 3.5f, 0.5f, 1.5f, 2.5f,
                              3.5f, 0.5f, 1.5f, 2.5f, 3.5f);
    }
    // The row pass of the blur shifts whole vectors in registers.
    static constexpr bool shifts = true;
    // The n values from j before the start of b: the last j of a, then b's first n − j.
    template <int j>
    static F shifted(F a, F b) {
        return _mm512_castsi512_ps(
            _mm512_alignr_epi32(_mm512_castps_si512(b), _mm512_castps_si512(a), n - j));
    }
    static F broadcastLane(F v, int lane) { return _mm512_permutexvar_ps(seti(lane), v); }
    // v's first count lanes, then fill.
    static F keepLanes(F v, F fill, int count) {
        return _mm512_mask_blend_ps(first(count), fill, v);
    }
    static I pack(F b, F g, F r, I original) {
        const I bg = _mm512_or_si512(toInt(b), _mm512_slli_epi32(toInt(g), 8));
        const I rgb = _mm512_or_si512(bg, _mm512_slli_epi32(toInt(r), 16));
        return _mm512_ternarylogic_epi32(rgb, original, seti(int(0xff000000u)), 0xf8);
    }

    // A table of 256 bytes in four registers.
    struct Table {
        I part[4];
        Table() = default;
        Table(const std::uint8_t* bytes, const std::int32_t*) {
            for (int i = 0; i < 4; ++i)
                part[i] = _mm512_loadu_si512(bytes + 64 * i);
        }
    };
    // The value for each lane's low byte of index (its other bytes are not read).
    static I look(const Table& t, I index) {
        // Only the low bytes are looked up, the others stay 0: so does the blend by the top
        // bit of each byte.
        const __mmask64 low = 0x1111111111111111;
        const I lower = _mm512_maskz_permutex2var_epi8(low, t.part[0], index, t.part[1]);
        const I upper = _mm512_maskz_permutex2var_epi8(low, t.part[2], index, t.part[3]);
        return _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), lower, upper);
    }
    // The table's value for byte channel of each pixel: look reads only each lane's low byte, so
    // the channel needs no mask, only the shift down.
    template <int channel>
    static I lookByte(const Table& t, I px) {
        return look(t, channel == 0 ? px : _mm512_srli_epi32(px, 8 * channel));
    }
};

#include "NorvKamera/camera/FilterKernelBody.h"

constexpr Kernels kernels = Body<Lanes>::kernels("AVX-512 (VBMI)");

}  // namespace

const Kernels& avx512Kernels() { return kernels; }

}  // namespace tessora::filterkernels
