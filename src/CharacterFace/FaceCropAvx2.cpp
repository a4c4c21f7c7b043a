// The face crop eight pixels at a time. Every step is the plain loop's own operation on eight lanes
// (the same float products and sums in the same order, the same truncations and fixed-point
// blend), so both give the same bytes; FaceCropTest holds them to that. The whole file is compiled
// for AVX2 (the pragma comes before any header); only warpCropAvx2 is called, and only where the
// processor has it.
#pragma GCC target("avx2")

#include <immintrin.h>

#include "CharacterFace/FaceCropKernels.h"

namespace tessora::figure::detail {

void warpCropAvx2(const CropJob& job) {
    const __m256 zero = _mm256_setzero_ps();
    const __m256 maxX = _mm256_set1_ps(float(job.width - 1));
    const __m256 maxY = _mm256_set1_ps(float(job.height - 1));
    const __m256i lastX = _mm256_set1_epi32(job.width - 1);
    const __m256i lastY = _mm256_set1_epi32(job.height - 1);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i full = _mm256_set1_epi32(256);
    const __m256i M = _mm256_set1_epi32(0x00FF00FF);
    const __m256i R = _mm256_set1_epi32(0x00800080);
    const __m256i oddMask = _mm256_set1_epi32(int(0xFF00FF00u));
    const __m256i stride = _mm256_set1_epi32(int(job.sourceStride));
    const __m256 scale = _mm256_set1_ps(256.0f), half = _mm256_set1_ps(0.5f);
    const __m256 ux = _mm256_set1_ps(job.ux), uy = _mm256_set1_ps(job.uy);
    const auto* base = reinterpret_cast<const int*>(job.source);

    const auto blend = [&](__m256i f, __m256i p, __m256i q) {  // ((f·q + (256 − f)·p + R) >> 8) & M
        const __m256i sum = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_mullo_epi32(f, q), _mm256_mullo_epi32(_mm256_sub_epi32(full, f), p)), R);
        return _mm256_and_si256(_mm256_srli_epi32(sum, 8), M);
    };

    for (int i = 0; i < 256; ++i) {
        const __m256 rowX = _mm256_set1_ps(job.ox + float(i) * job.vx);
        const __m256 rowY = _mm256_set1_ps(job.oy + float(i) * job.vy);
        auto* out = reinterpret_cast<__m256i*>(job.crop + std::size_t(i) * job.cropStride);
        for (int j = 0; j < 256; j += 8) {
            const __m256 fj = _mm256_setr_ps(float(j), float(j + 1), float(j + 2), float(j + 3),
                                             float(j + 4), float(j + 5), float(j + 6), float(j + 7));
            // max_ps returns its second operand for NaN, as the plain `px > 0 ? px : 0` does.
            __m256 px = _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(rowX, _mm256_mul_ps(fj, ux)), zero), maxX);
            __m256 py = _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(rowY, _mm256_mul_ps(fj, uy)), zero), maxY);
            const __m256i x0 = _mm256_cvttps_epi32(px), y0 = _mm256_cvttps_epi32(py);
            const __m256i fx = _mm256_cvttps_epi32(
                _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(px, _mm256_cvtepi32_ps(x0)), scale), half));
            const __m256i fy = _mm256_cvttps_epi32(
                _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(py, _mm256_cvtepi32_ps(y0)), scale), half));
            const __m256i x1 = _mm256_min_epi32(_mm256_add_epi32(x0, one), lastX);
            const __m256i y1 = _mm256_min_epi32(_mm256_add_epi32(y0, one), lastY);
            const __m256i row0 = _mm256_mullo_epi32(y0, stride), row1 = _mm256_mullo_epi32(y1, stride);
            const __m256i col0 = _mm256_slli_epi32(x0, 2), col1 = _mm256_slli_epi32(x1, 2);
            const __m256i a = _mm256_i32gather_epi32(base, _mm256_add_epi32(row0, col0), 1);
            const __m256i b = _mm256_i32gather_epi32(base, _mm256_add_epi32(row0, col1), 1);
            const __m256i c = _mm256_i32gather_epi32(base, _mm256_add_epi32(row1, col0), 1);
            const __m256i d = _mm256_i32gather_epi32(base, _mm256_add_epi32(row1, col1), 1);
            const __m256i top = blend(fx, _mm256_and_si256(a, M), _mm256_and_si256(b, M));
            const __m256i bottom = blend(fx, _mm256_and_si256(c, M), _mm256_and_si256(d, M));
            const __m256i even = blend(fy, top, bottom);
            const __m256i top2 = blend(fx, _mm256_and_si256(_mm256_srli_epi32(a, 8), M),
                                       _mm256_and_si256(_mm256_srli_epi32(b, 8), M));
            const __m256i bottom2 = blend(fx, _mm256_and_si256(_mm256_srli_epi32(c, 8), M),
                                          _mm256_and_si256(_mm256_srli_epi32(d, 8), M));
            const __m256i odd = _mm256_and_si256(
                _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(fy, bottom2),
                                                  _mm256_mullo_epi32(_mm256_sub_epi32(full, fy), top2)),
                                 R),
                oddMask);
            _mm256_storeu_si256(out + j / 8, _mm256_or_si256(even, odd));
        }
    }
}

}  // namespace tessora::figure::detail
