#pragma once
// The encoder: embeddings with positions, the layers "encoder/layer_N", and for pre-norm models
// the final "encoder/layer_norm". Runs once per request over the whole source.
// Thread: the job's; immutable after load.

#include <cstdint>
#include <optional>
#include <vector>

#include "inference/seq2seq/layers/EncoderSchicht.h"
#include "inference/seq2seq/layers/Einbettung.h"

namespace tessora::seq2seq {

// num_heads, pre_norm and activation of one side.
SchichtForm seitenForm(Gewichte& gewichte, const std::string& seite, std::size_t d, float epsilon);

class Encoder {
public:
    Encoder(Gewichte& gewichte, float epsilon);

    std::size_t breite() const { return m_einbettung.breite(); }
    std::size_t vokabular() const { return m_einbettung.vokabular(); }
    std::size_t positionen() const { return m_einbettung.positionen(); }
    std::size_t schichten() const { return m_schichten.size(); }

    // aus[ids × breite]; every id below vokabular(), at most positionen() ids.
    void operator()(const std::vector<std::uint32_t>& ids, std::vector<float>& aus, Puffer& puffer,
                    Rechenkontext& kontext) const;

private:
    Einbettung m_einbettung;
    SchichtForm m_form;
    std::vector<EncoderSchicht> m_schichten;
    std::optional<Norm> m_norm;
};

}  // namespace tessora::seq2seq
