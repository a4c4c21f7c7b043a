#pragma once
// One decoder layer "decoder/layer_N": self-attention over the positions fed so far, attention
// on the encoder output, then the feed-forward block, each with its residual and norm.
// Thread: the job's; immutable.

#include <cstddef>
#include <string>

#include "inference/seq2seq/layers/EncoderSchicht.h"
#include "inference/seq2seq/layers/Kreuzaufmerksamkeit.h"

namespace tessora::seq2seq {

class DecoderSchicht {
public:
    DecoderSchicht(Gewichte& gewichte, const std::string& name, const SchichtForm& form);

    std::size_t bytesProSchritt() const;

    void vorbereiten(const float* encoder, std::size_t quellLaenge, SchichtZustand& zustand,
                     Rechenkontext& kontext) const;
    // x[d], in place.
    void schritt(float* x, SchichtZustand& zustand, Puffer& puffer, Rechenkontext& kontext) const;

private:
    SchichtForm m_form;
    Selbstaufmerksamkeit m_selbst;
    Kreuzaufmerksamkeit m_kreuz;
    FeedForward m_ffn;
};

}  // namespace tessora::seq2seq
