#pragma once
// Attention of the decoder on the encoder output "<name>": the query linear_0 [d × d], the fused
// keys and values linear_1 [2d × d], the output linear_2 and its layer_norm. Keys and values are
// computed once per request (vorbereiten); each step then projects only its query.
// Thread: the job's; immutable.

#include <cstddef>
#include <string>

#include "inference/seq2seq/DecodierZustand.h"
#include "inference/seq2seq/layers/Linear.h"
#include "inference/seq2seq/layers/Norm.h"
#include "inference/seq2seq/ops/Aufmerksamkeit.h"

namespace tessora::seq2seq {

class Kreuzaufmerksamkeit {
public:
    Kreuzaufmerksamkeit(Gewichte& gewichte, const std::string& name, std::size_t d,
                        std::size_t koepfe, float epsilon);

    const Norm& norm() const { return m_norm; }
    std::size_t bytesProSchritt() const { return m_q.bytes() + m_aus.bytes() + m_norm.bytes(); }

    void vorbereiten(const float* encoder, std::size_t quellLaenge, SchichtZustand& zustand,
                     Rechenkontext& kontext) const;
    // y[d] from x[d].
    void schritt(const float* x, const SchichtZustand& zustand, float* y, Puffer& puffer,
                 Rechenkontext& kontext) const;

private:
    std::size_t m_d;
    std::size_t m_koepfe;
    Linear m_q;
    Linear m_kv;
    Linear m_aus;
    Norm m_norm;
    Aufmerksamkeit m_aufmerksamkeit;
};

}  // namespace tessora::seq2seq
