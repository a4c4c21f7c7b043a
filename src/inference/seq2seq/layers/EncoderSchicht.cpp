/*
 * Runs all source rows through self-attention and then the feed-forward block, rewriting x in
 * place. mitRest adds each sub-layer's result to x, so the second block works on the output of the
 * first and both can use the same two scratch buffers.
 */
#include "inference/seq2seq/layers/EncoderSchicht.h"

#include "inference/seq2seq/layers/Rest.h"

namespace tessora::seq2seq {

EncoderSchicht::EncoderSchicht(Gewichte& gewichte, const std::string& name, const SchichtForm& form)
    : m_form(form),
      m_selbst(gewichte, name + "/self_attention", form.d, form.koepfe, form.epsilon),
      m_ffn(gewichte, name + "/ffn", form.d, form.aktivierung, form.epsilon) {}

void EncoderSchicht::operator()(float* x, std::size_t zeilen, Puffer& puffer,
                                Rechenkontext& kontext) const {
    const std::size_t d = m_form.d;
    mitRest(m_form.preNorm, m_selbst.norm(), x, zeilen, d, puffer.normiert, puffer.ausgabe,
            [&](const float* ein, float* aus) { m_selbst.ganz(ein, zeilen, aus, puffer, kontext); });
    mitRest(m_form.preNorm, m_ffn.norm(), x, zeilen, d, puffer.normiert, puffer.ausgabe,
            [&](const float* ein, float* aus) { m_ffn(ein, zeilen, aus, puffer, kontext); });
}

}  // namespace tessora::seq2seq
