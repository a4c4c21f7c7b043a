#pragma once
// One encoder layer "encoder/layer_N": self-attention, then the feed-forward block, each with
// its residual and norm. Thread: the job's; immutable.

#include <cstddef>
#include <string>

#include "inference/seq2seq/layers/FeedForward.h"
#include "inference/seq2seq/layers/Selbstaufmerksamkeit.h"

namespace tessora::seq2seq {

struct SchichtForm {
    std::size_t d = 0;
    std::size_t koepfe = 1;
    AktivierungsArt aktivierung = AktivierungsArt::relu;
    bool preNorm = true;
    float epsilon = 1e-5f;
};

class EncoderSchicht {
public:
    EncoderSchicht(Gewichte& gewichte, const std::string& name, const SchichtForm& form);

    // x[L × d], in place.
    void operator()(float* x, std::size_t zeilen, Puffer& puffer, Rechenkontext& kontext) const;

private:
    SchichtForm m_form;
    Selbstaufmerksamkeit m_selbst;
    FeedForward m_ffn;
};

}  // namespace tessora::seq2seq
