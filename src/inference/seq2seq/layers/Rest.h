#pragma once
// The residual wiring around each sub-layer: pre-norm x ← x + f(norm(x)); post-norm
// x ← norm(x + f(x)). f(eingabe, ausgabe) writes m × d floats. Thread: the job's.

#include <cstddef>
#include <vector>

#include "inference/seq2seq/layers/Norm.h"

namespace tessora::seq2seq {

template <class F>
void mitRest(bool preNorm, const Norm& norm, float* x, std::size_t m, std::size_t d,
             std::vector<float>& normiert, std::vector<float>& ausgabe, F&& f) {
    const float* eingabe = x;
    if (preNorm) {
        normiert.resize(m * d);
        norm(x, m, normiert.data());
        eingabe = normiert.data();
    }
    ausgabe.resize(m * d);
    f(eingabe, ausgabe.data());
    for (std::size_t i = 0; i < m * d; ++i) {
        x[i] += ausgabe[i];
    }
    if (!preNorm) {
        norm(x, m, x);
    }
}

}  // namespace tessora::seq2seq
