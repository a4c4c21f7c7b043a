#include "inference/onnx/Blas.h"

#include <cblas.h>
#include <climits>
#include <string>

#include "inference/onnx/Kernel.h"

namespace tessora::onnx {

namespace {

int blasGroesse(std::int64_t wert) {
    if (wert > INT_MAX)
        throw KernelFehler("Matrixgröße " + std::to_string(wert) + " übersteigt die BLAS-Grenze",
                           true);
    return static_cast<int>(wert);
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
    cblas_sgemm(CblasRowMajor, transA ? CblasTrans : CblasNoTrans,
                transB ? CblasTrans : CblasNoTrans, blasGroesse(m), blasGroesse(n),
                blasGroesse(k), alpha, a, blasGroesse(lda), b, blasGroesse(ldb), beta, c,
                blasGroesse(ldc));
}

void setzeBlasFaeden(int faeden) { openblas_set_num_threads(faeden); }

}  // namespace tessora::onnx
