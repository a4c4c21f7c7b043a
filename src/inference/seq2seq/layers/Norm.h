#pragma once
// A layer norm "<name>/gamma" and "<name>/beta" [breite]. A norm without beta (root-mean-square
// normalisation) is not computed here and fails loading. Thread: the job's; immutable.

#include <cstddef>
#include <string>

#include "inference/seq2seq/Gewichte.h"
#include "inference/seq2seq/ops/Schichtnorm.h"

namespace tessora::seq2seq {

class Norm {
public:
    Norm(Gewichte& gewichte, const std::string& name, std::size_t breite, float epsilon);

    std::size_t bytes() const { return 2 * m_breite * sizeof(float); }

    // m rows; y may be x.
    void operator()(const float* x, std::size_t m, float* y) const {
        m_norm(x, m_gamma, m_beta, m_epsilon, m, m_breite, y);
    }

private:
    const float* m_gamma;
    const float* m_beta;
    std::size_t m_breite;
    float m_epsilon;
    Schichtnorm m_norm;
};

}  // namespace tessora::seq2seq
