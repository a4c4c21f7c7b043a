#pragma once
// Self-attention "<name>" with fused queries, keys and values (linear_0, [3d × d]), the output
// linear_1 and its layer_norm. The encoder attends over all rows at once; the decoder feeds one
// position per step and keeps the keys and values in the request's cache.
// Thread: the job's; immutable.

#include <cstddef>
#include <string>

#include "inference/seq2seq/DecodierZustand.h"
#include "inference/seq2seq/layers/Linear.h"
#include "inference/seq2seq/layers/Norm.h"
#include "inference/seq2seq/ops/Aufmerksamkeit.h"

namespace tessora::seq2seq {

class Selbstaufmerksamkeit {
public:
    Selbstaufmerksamkeit(Gewichte& gewichte, const std::string& name, std::size_t d,
                         std::size_t koepfe, float epsilon);

    const Norm& norm() const { return m_norm; }
    std::size_t bytesProSchritt() const { return m_qkv.bytes() + m_aus.bytes() + m_norm.bytes(); }

    // y[L × d] from x[L × d].
    void ganz(const float* x, std::size_t zeilen, float* y, Puffer& puffer,
              Rechenkontext& kontext) const;
    // y[d] from x[d]; appends this position's key and value to the cache.
    void schritt(const float* x, SchichtZustand& zustand, float* y, Puffer& puffer,
                 Rechenkontext& kontext) const;

private:
    std::size_t m_d;
    std::size_t m_koepfe;
    Linear m_qkv;
    Linear m_aus;
    Norm m_norm;
    Aufmerksamkeit m_aufmerksamkeit;
};

}  // namespace tessora::seq2seq
