/*
 * Chains three sub-layers over one position's vector, updating it in place through mitRest. For
 * each request, vorbereiten has to fill the cross-attention keys and values in the state before
 * the first schritt reads them. Each schritt also lengthens the self-attention cache in that
 * state, so positions must be fed in order.
 */
#include "inference/seq2seq/layers/DecoderSchicht.h"

#include "inference/seq2seq/layers/Rest.h"

namespace tessora::seq2seq {

DecoderSchicht::DecoderSchicht(Gewichte& gewichte, const std::string& name, const SchichtForm& form)
    : m_form(form),
      m_selbst(gewichte, name + "/self_attention", form.d, form.koepfe, form.epsilon),
      m_kreuz(gewichte, name + "/attention", form.d, form.koepfe, form.epsilon),
      m_ffn(gewichte, name + "/ffn", form.d, form.aktivierung, form.epsilon) {}

std::size_t DecoderSchicht::bytesProSchritt() const {
    return m_selbst.bytesProSchritt() + m_kreuz.bytesProSchritt() + m_ffn.bytesProSchritt();
}

void DecoderSchicht::vorbereiten(const float* encoder, std::size_t quellLaenge,
                                 SchichtZustand& zustand, Rechenkontext& kontext) const {
    m_kreuz.vorbereiten(encoder, quellLaenge, zustand, kontext);
}

void DecoderSchicht::schritt(float* x, SchichtZustand& zustand, Puffer& puffer,
                             Rechenkontext& kontext) const {
    const std::size_t d = m_form.d;
    // The three calls can share normiert and ausgabe because mitRest has added each result to x
    // before the next sub-layer overwrites them.
    mitRest(m_form.preNorm, m_selbst.norm(), x, 1, d, puffer.normiert, puffer.ausgabe,
            [&](const float* ein, float* aus) { m_selbst.schritt(ein, zustand, aus, puffer, kontext); });
    mitRest(m_form.preNorm, m_kreuz.norm(), x, 1, d, puffer.normiert, puffer.ausgabe,
            [&](const float* ein, float* aus) { m_kreuz.schritt(ein, zustand, aus, puffer, kontext); });
    mitRest(m_form.preNorm, m_ffn.norm(), x, 1, d, puffer.normiert, puffer.ausgabe,
            [&](const float* ein, float* aus) { m_ffn(ein, 1, aus, puffer, kontext); });
}

}  // namespace tessora::seq2seq
