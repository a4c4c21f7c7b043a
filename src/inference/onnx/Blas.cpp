// The one matrix-product backend behind Blas.h (why this one: see there). oneDNN runs its
// products on OpenMP threads; the thread count is an OpenMP setting of the calling thread, so
// each product sets it on its own thread when it differs from the count setzeBlasFaeden asked.
// One row times a stored matrix (a decoder step, the joint) runs in our own matrix–vector loop
// on AVX2: it streams four rows of the matrix at a time into the result row, which the blocked
// product cannot do as fast for a single row; its columns are split over the OpenMP threads
// when the library runs more than one.

#include "inference/onnx/Blas.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <immintrin.h>
#include <omp.h>
#include <oneapi/dnnl/dnnl.h>
#include <string>

#include "inference/onnx/Kernel.h"
#include "inference/onnx/KernelHilfen.h"

namespace tessora::onnx {

namespace {

std::atomic<int> blasFaeden{1};

std::int64_t blasGroesse(std::int64_t wert) {
    if (wert > INT_MAX)
        throw KernelFehler("Matrixgröße " + std::to_string(wert) + " übersteigt die BLAS-Grenze",
                           true);
    return wert;
}

void setzeFadenDesAufrufers() {
    thread_local int gesetzt = 0;
    const int soll = blasFaeden.load(std::memory_order_relaxed);
    if (gesetzt != soll) {
        omp_set_num_threads(soll);
        gesetzt = soll;
    }
}

// C = alpha · op(A) · op(B) + beta · C in oneDNN's row-major product.
void produkt(bool transA, bool transB, std::int64_t m, std::int64_t n, std::int64_t k,
             float alpha, const float* a, std::int64_t lda, const float* b, std::int64_t ldb,
             float beta, float* c, std::int64_t ldc) {
    setzeFadenDesAufrufers();
    const dnnl_status_t status =
        dnnl_sgemm(transA ? 'T' : 'N', transB ? 'T' : 'N', blasGroesse(m), blasGroesse(n),
                   blasGroesse(k), alpha, a, blasGroesse(lda), b, blasGroesse(ldb), beta, c,
                   blasGroesse(ldc));
    if (status != dnnl_success)
        throw KernelFehler("Matrixprodukt " + std::to_string(m) + "×" + std::to_string(k) + " · " +
                               std::to_string(k) + "×" + std::to_string(n) +
                               " gescheitert (oneDNN " + std::to_string(int(status)) + ")",
                           status == dnnl_out_of_memory);
}

// y[j0…j1) = alpha · Σₚ x[p·incx] · b[p·ldb + j] + beta · y, for p < k.
__attribute__((target("avx2,fma"))) void zeileMalMatrix(const float* x, std::int64_t incx,
                                                         const float* b, std::int64_t ldb,
                                                         std::int64_t k, std::int64_t j0,
                                                         std::int64_t j1, float alpha, float beta,
                                                         float* y) {
    for (std::int64_t j = j0; j < j1; ++j) y[j] = beta == 0.0f ? 0.0f : beta * y[j];
    std::int64_t p = 0;
    for (; p + 4 <= k; p += 4) {
        const float* r0 = b + p * ldb;
        const float* r1 = r0 + ldb;
        const float* r2 = r1 + ldb;
        const float* r3 = r2 + ldb;
        const float x0 = alpha * x[p * incx], x1 = alpha * x[(p + 1) * incx];
        const float x2 = alpha * x[(p + 2) * incx], x3 = alpha * x[(p + 3) * incx];
        const __m256 v0 = _mm256_set1_ps(x0), v1 = _mm256_set1_ps(x1);
        const __m256 v2 = _mm256_set1_ps(x2), v3 = _mm256_set1_ps(x3);
        std::int64_t j = j0;
        for (; j + 8 <= j1; j += 8) {
            __m256 s = _mm256_loadu_ps(y + j);
            s = _mm256_fmadd_ps(v0, _mm256_loadu_ps(r0 + j), s);
            s = _mm256_fmadd_ps(v1, _mm256_loadu_ps(r1 + j), s);
            s = _mm256_fmadd_ps(v2, _mm256_loadu_ps(r2 + j), s);
            s = _mm256_fmadd_ps(v3, _mm256_loadu_ps(r3 + j), s);
            _mm256_storeu_ps(y + j, s);
        }
        for (; j < j1; ++j) y[j] += x0 * r0[j] + x1 * r1[j] + x2 * r2[j] + x3 * r3[j];
    }
    for (; p < k; ++p) {
        const float* r = b + p * ldb;
        const float xp = alpha * x[p * incx];
        for (std::int64_t j = j0; j < j1; ++j) y[j] += xp * r[j];
    }
}

// The columns in parts of at least this many (a part streams k × 2 KiB and more).
constexpr std::int64_t spaltenJeTeil = 512;

// With more than one library thread (the benchmarks' backend comparison) the parts run on the
// same OpenMP threads as oneDNN's products; the interpreter splits the columns on its pool.
void zeileMalMatrixVerteilt(const float* x, std::int64_t incx, const float* b, std::int64_t ldb,
                            std::int64_t k, std::int64_t n, float alpha, float beta, float* y) {
    const std::int64_t teile =
        std::clamp<std::int64_t>(n / spaltenJeTeil, 1, blasFaeden.load(std::memory_order_relaxed));
    if (teile == 1) {
        zeileMalMatrix(x, incx, b, ldb, k, 0, n, alpha, beta, y);
        return;
    }
    // part boundaries on whole vectors of 8
    const std::int64_t breite = (n / teile + 7) / 8 * 8;
#pragma omp parallel for num_threads(static_cast<int>(teile)) schedule(static, 1)
    for (std::int64_t teil = 0; teil < teile; ++teil) {
        const std::int64_t j0 = teil * breite;
        const std::int64_t j1 = teil + 1 == teile ? n : std::min(n, j0 + breite);
        if (j0 < j1) zeileMalMatrix(x, incx, b, ldb, k, j0, j1, alpha, beta, y);
    }
}

}  // namespace

void sgemm(bool transA, bool transB, std::int64_t m, std::int64_t n, std::int64_t k, float alpha,
           const float* a, std::int64_t lda, const float* b, std::int64_t ldb, float beta, float* c,
           std::int64_t ldc) {
    if (m <= 0 || n <= 0) return;
    if (k <= 0) {
        for (std::int64_t i = 0; i < m; ++i)
            for (std::int64_t j = 0; j < n; ++j) c[i * ldc + j] = beta == 0.0f ? 0.0f : beta * c[i * ldc + j];
        return;
    }
    if (m == 1 && !transB && hatAvx2()) {
        // the row of op(A) is A's first row, or A's first column when A is stored transposed
        zeileMalMatrixVerteilt(a, transA ? lda : 1, b, ldb, k, n, alpha, beta, c);
        return;
    }
    produkt(transA, transB, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void setzeBlasFaeden(int faeden) { blasFaeden.store(faeden < 1 ? 1 : faeden); }

std::string blasKerne() {
    const dnnl_version_t* v = dnnl_version();
    std::string isa;
    switch (dnnl_get_effective_cpu_isa()) {
        case dnnl_cpu_isa_avx512_core_amx: isa = "AVX-512 + AMX"; break;
        case dnnl_cpu_isa_avx512_core_bf16: isa = "AVX-512 (bf16)"; break;
        case dnnl_cpu_isa_avx512_core_vnni: isa = "AVX-512 (vnni)"; break;
        case dnnl_cpu_isa_avx512_core: isa = "AVX-512"; break;
        case dnnl_cpu_isa_avx2_vnni: isa = "AVX2 (vnni)"; break;
        case dnnl_cpu_isa_avx2: isa = "AVX2"; break;
        default: isa = "below AVX2"; break;
    }
    const int faeden = blasFaeden.load();
    return "oneDNN " + std::to_string(v->major) + "." + std::to_string(v->minor) + "." +
           std::to_string(v->patch) + " sgemm, " + isa + " kernels, " + std::to_string(faeden) +
           (faeden == 1 ? " thread per call (the interpreter splits products over its pool)"
                        : " OpenMP threads") +
           "; one row times a matrix: " + (hatAvx2() ? "own AVX2 loop" : "oneDNN") +
           "; Sigmoid, Softmax, LayerNormalization: " +
           (hatAvx2() ? "own AVX2 loops" : "plain loops");
}

}  // namespace tessora::onnx
