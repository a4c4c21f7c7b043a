#pragma once
// Single-precision matrix products on OpenBLAS for MatMul, Gemm and the convolutions. Called
// only from a run's own thread, never inside a pool part: OpenBLAS spreads one product over its
// own threads, whose count Sitzung::lade sets. Row-major; KernelFehler when a size passes the
// library's 32-bit index range.

#include <cstdint>

namespace tessora::onnx {

// C[m×n] = alpha · op(A)[m×k] · op(B)[k×n] + beta · C, with leading dimensions in elements.
// k = 0 leaves beta · C; m = 0 or n = 0 does nothing.
void sgemm(bool transA, bool transB, std::int64_t m, std::int64_t n, std::int64_t k, float alpha,
           const float* a, std::int64_t lda, const float* b, std::int64_t ldb, float beta, float* c,
           std::int64_t ldc);

void setzeBlasFaeden(int faeden);

}  // namespace tessora::onnx
