#pragma once
// y[m × n] = x[m × k] · Wᵀ + b for a weight W [n × k]: every linear layer's product. Float32
// weights go to OpenBLAS (sgemv for one row, sgemm for more). int8 weights are multiplied row by
// row by our own kernel, each integer turned into a float in a register, so the arithmetic stays
// float32 while only a quarter of the bytes is read; for more than one row of x the weight is
// expanded into the scratch buffer once and handed to sgemm. Thread: the job's; stateless.

#include <cstddef>

#include "inference/seq2seq/Matrix.h"
#include "inference/seq2seq/Rechenkontext.h"

namespace tessora::seq2seq {

struct Matrixprodukt {
    // `bias` may be null; y must not overlap x.
    void operator()(const Matrix& w, const float* bias, const float* x, std::size_t m, float* y,
                    Rechenkontext& kontext) const;
};

// One row of an int8 product: y[r] = faktor[r] · Σ w[r, i] · x[i] for r in [anfang, ende),
// without the bias. Exposed for the tests that pin the vector kernel to the plain loop.
void int8Zeilen(const Matrix& w, const float* x, std::size_t anfang, std::size_t ende, float* y);
void int8ZeilenEinfach(const Matrix& w, const float* x, std::size_t anfang, std::size_t ende,
                       float* y);

}  // namespace tessora::seq2seq
