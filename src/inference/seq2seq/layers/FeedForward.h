#pragma once
// The position-wise feed-forward block "<name>": linear_0 [f × d], the activation, linear_1
// [d × f], and its layer_norm. Thread: the job's; immutable.

#include <cstddef>
#include <string>

#include "inference/seq2seq/DecodierZustand.h"
#include "inference/seq2seq/layers/Linear.h"
#include "inference/seq2seq/layers/Norm.h"
#include "inference/seq2seq/ops/Aktivierung.h"

namespace tessora::seq2seq {

class FeedForward {
public:
    FeedForward(Gewichte& gewichte, const std::string& name, std::size_t d, AktivierungsArt art,
                float epsilon);

    const Norm& norm() const { return m_norm; }
    std::size_t bytesProSchritt() const { return m_ein.bytes() + m_aus.bytes() + m_norm.bytes(); }

    // y[m × d] from x[m × d].
    void operator()(const float* x, std::size_t m, float* y, Puffer& puffer,
                    Rechenkontext& kontext) const;

private:
    Linear m_ein;
    Linear m_aus;
    AktivierungsArt m_art;
    Aktivierung m_aktivierung;
    Norm m_norm;
};

}  // namespace tessora::seq2seq
