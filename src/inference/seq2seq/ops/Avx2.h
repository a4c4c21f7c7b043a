#pragma once
// What the vector kernels share: whether this processor runs them, and the sum of a register's
// eight floats. The kernels are compiled for AVX2 and FMA on their own, so the rest of the
// program keeps the baseline instruction set. x86-64 only.

#if defined(__x86_64__)
#include <immintrin.h>

namespace tessora::seq2seq {

inline bool hatAvx2() {
    static const bool ja = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return ja;
}

__attribute__((target("avx2,fma"))) inline float summe(__m256 v) {
    const __m128 h = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    const __m128 q = _mm_add_ps(h, _mm_movehl_ps(h, h));
    return _mm_cvtss_f32(_mm_add_ss(q, _mm_shuffle_ps(q, q, 1)));
}

}  // namespace tessora::seq2seq
#endif
