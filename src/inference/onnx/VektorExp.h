#pragma once
// The exponential of eight floats at once on AVX2, for the kernels whose rows it dominates
// (Sigmoid, Softmax). Only for arguments ≤ 0, which both hand it: 2^n from the exponent bits
// times a degree-7 series on [-ln 2 / 2, ln 2 / 2], relative error about 1e-7; below -87 it
// gives 0 instead of a subnormal, NaN stays NaN. Callers check hatAvx2() first.
// Thread: any.

#include <immintrin.h>

namespace tessora::onnx {

__attribute__((target("avx2,fma"))) inline __m256 expNichtPositiv(__m256 x) {
    // NaN passes the max (its second operand) and stays NaN; below -87 the result is 0
    const __m256 unten = _mm256_set1_ps(-87.0f);
    const __m256 a = _mm256_max_ps(unten, x);
    const __m256 stufe = _mm256_round_ps(_mm256_mul_ps(a, _mm256_set1_ps(1.44269504088896341f)),
                                         _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256 r = _mm256_fnmadd_ps(stufe, _mm256_set1_ps(0.693359375f), a);
    r = _mm256_fnmadd_ps(stufe, _mm256_set1_ps(-2.12194440e-4f), r);
    __m256 p = _mm256_fmadd_ps(_mm256_set1_ps(1.9875691500e-4f), r, _mm256_set1_ps(1.3981999507e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.3334519073e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1665795894e-2f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6666665459e-1f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(5.0000001201e-1f));
    p = _mm256_fmadd_ps(p, _mm256_mul_ps(r, r), _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
    const __m256i exponent = _mm256_slli_epi32(
        _mm256_add_epi32(_mm256_cvtps_epi32(stufe), _mm256_set1_epi32(127)), 23);
    return _mm256_andnot_ps(_mm256_cmp_ps(x, unten, _CMP_LT_OQ),
                            _mm256_mul_ps(p, _mm256_castsi256_ps(exponent)));
}

}  // namespace tessora::onnx
