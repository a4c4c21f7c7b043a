#pragma once
// Single-precision matrix products for MatMul, Gemm and the convolutions. Called from any
// thread, several at once: the interpreter keeps the library at one thread (setzeBlasFaeden(1))
// and spreads a product over its pool in column blocks, one call per part (MatrixKernels.cpp);
// more library threads serve the benchmarks that compare backends. Row-major; KernelFehler when
// a size passes the 32-bit index range. One row times a matrix that is not transposed (a decoder
// step, the joint) runs as a matrix–vector product, 2 to 48 rows (the encoder on segments up to
// about 4 s) in our own AVX-512 kernel that reads B without oneDNN's packing pass, where the
// processor has AVX-512 (else oneDNN): 25 rows × [1024×1024] at 73 instead of 50 GFLOP/s on one
// core (Blas.cpp, wenigeZeilen).
//
// Backend: oneDNN's sgemm (libdnnl 2.6), chosen by measurement. It picks its kernels from the
// processor's instruction sets while it runs (AVX2 or AVX-512 on any x86-64 that has them), so
// nothing here guesses a core type. bench_onnx_peer ran the recogniser's product shapes through
// every candidate side by side (AMD processor with AVX-512, 1 thread, median ms of three runs):
//   [25×1024]·[1024×4096]: OpenBLAS 4.59, BLIS 12.4, XNNPACK 4.04, oneDNN 2.61
//   [25×4096]·[4096×1024]: OpenBLAS 4.06, BLIS 11.8, XNNPACK 3.74, oneDNN 2.19
//   [100×1024]·[1024×4096]: OpenBLAS 12.6, BLIS 37.1, XNNPACK 12.3, oneDNN 6.38
//   [100×1024]·[1024×2048]: OpenBLAS 6.50, BLIS 20.5, XNNPACK 3.98, oneDNN 4.20
// OpenBLAS runs its older AVX2 kernels on a processor it does not know, BLIS falls back to its
// generic kernels there, and XNNPACK's fully connected operator needs its weights packed ahead
// and is no faster than oneDNN. One row times a matrix runs in our own AVX2 loop instead (the
// joint's [1×640]·[640×8198]: 0.65 ms, OpenBLAS's sgemv 0.69, oneDNN's product 0.87).
// Threads: column blocks on the interpreter's pool, one library thread each, beat oneDNN's own
// OpenMP threads on the realistic encoder at 4 threads (median of three, same machine, with the
// vector loops of Sigmoid, Softmax and LayerNormalization): 2 s segment 313 → 155 ms, 8 s 691 →
// 402 ms. With 25 or 100 rows the library's threads hardly help, and idle ones spun beside the
// pool's parts of the next nodes.

#include <cstdint>
#include <string>

namespace tessora::onnx {

// C[m×n] = alpha · op(A)[m×k] · op(B)[k×n] + beta · C, with leading dimensions in elements.
// k = 0 leaves beta · C; m = 0 or n = 0 does nothing.
void sgemm(bool transA, bool transB, std::int64_t m, std::int64_t n, std::int64_t k, float alpha,
           const float* a, std::int64_t lda, const float* b, std::int64_t ldb, float beta, float* c,
           std::int64_t ldc);

// The library's thread count for every later product, on any thread.
void setzeBlasFaeden(int faeden);

// The backend and the kernels it chose on this processor, for benchmarks and logs.
std::string blasKerne();

}  // namespace tessora::onnx
