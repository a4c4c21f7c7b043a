/*
 * Runs the target side one token at a time. The constructor loads the parts through Gewichte; from
 * then on the methods are const and what changes during a request lives in DecodierZustand.
 * beginne has to come first, because it creates one state per layer and lets each layer prepare
 * from the encoder output; every schritt then works on those states and moves the position on by
 * one.
 */
#include "inference/seq2seq/Decoder.h"

#include "inference/seq2seq/Encoder.h"

namespace tessora::seq2seq {

Decoder::Decoder(Gewichte& gewichte, float epsilon)
    : m_einbettung(gewichte, "decoder", "decoder/embeddings/weight", epsilon),
      m_form(seitenForm(gewichte, "decoder", m_einbettung.breite(), epsilon)),
      m_nullStart(gewichte.skalar("decoder/start_from_zero_embedding").value_or(0) != 0),
      m_projektion(gewichte, "decoder/projection", m_einbettung.breite()) {
    // Layers are counted by probing from 0, and the first missing number ends the loop. Weights
    // beyond a gap stay unread, so Modell::aus refuses them as unknown.
    for (std::size_t n = 0;; ++n) {
        const std::string name = "decoder/layer_" + std::to_string(n);
        if (!gewichte.hat(name + "/self_attention/linear_0/weight")) {
            break;
        }
        m_schichten.emplace_back(gewichte, name, m_form);
    }
    if (m_form.preNorm && gewichte.hat("decoder/layer_norm/gamma")) {
        m_norm.emplace(gewichte, "decoder/layer_norm", breite(), epsilon);
    }
}

std::size_t Decoder::bytesProSchritt() const {
    std::size_t bytes = m_projektion.bytes();
    for (const auto& schicht : m_schichten) {
        bytes += schicht.bytesProSchritt();
    }
    return bytes;
}

void Decoder::beginne(const std::vector<float>& encoder, std::size_t quellLaenge,
                      DecodierZustand& zustand, Rechenkontext& kontext) const {
    // Fresh states drop the keys and values of an earlier request.
    zustand.schichten.assign(m_schichten.size(), SchichtZustand{});
    zustand.position = 0;
    for (std::size_t n = 0; n < m_schichten.size(); ++n) {
        m_schichten[n].vorbereiten(encoder.data(), quellLaenge, zustand.schichten[n], kontext);
    }
}

void Decoder::schritt(std::uint32_t id, DecodierZustand& zustand, bool mitLogits,
                      Rechenkontext& kontext) const {
    const std::size_t d = breite();
    zustand.x.resize(d);
    // Taken before the position advances, so only the first token fed can get the zero embedding.
    const bool start = zustand.position == 0;
    m_einbettung(start && m_nullStart ? std::nullopt : std::optional(id), zustand.position,
                 zustand.x.data());
    for (std::size_t n = 0; n < m_schichten.size(); ++n) {
        m_schichten[n].schritt(zustand.x.data(), zustand.schichten[n], zustand.puffer, kontext);
    }
    ++zustand.position;
    // The layers have already updated their caches here; zustand.logits keeps its previous
    // content.
    if (!mitLogits) {
        return;
    }
    const float* eingabe = zustand.x.data();
    if (m_norm) {
        zustand.puffer.normiert.resize(d);
        (*m_norm)(zustand.x.data(), 1, zustand.puffer.normiert.data());
        eingabe = zustand.puffer.normiert.data();
    }
    zustand.logits.resize(vokabular());
    m_projektion(eingabe, 1, zustand.logits.data(), kontext);
}

}  // namespace tessora::seq2seq
