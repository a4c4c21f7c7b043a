#pragma once
// The two row operations attention spends its time in, vectorised where the processor allows
// (a plain dot product cannot be, since the order of its additions is fixed).
// Thread: any; stateless.

#include <cstddef>

namespace tessora::seq2seq {

float skalarprodukt(const float* a, const float* b, std::size_t n);
// y += g · x
void addiereSkaliert(float g, const float* x, std::size_t n, float* y);

}  // namespace tessora::seq2seq
