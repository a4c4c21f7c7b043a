#pragma once
// Layer normalisation of m rows of width d: (x − mean) ÷ √(variance + ε) · gamma + beta.
// Thread: any; stateless. y may be x.

#include <cstddef>

namespace tessora::seq2seq {

struct Schichtnorm {
    void operator()(const float* x, const float* gamma, const float* beta, float epsilon,
                    std::size_t m, std::size_t d, float* y) const;
};

}  // namespace tessora::seq2seq
