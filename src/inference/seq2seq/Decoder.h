#pragma once
// The decoder: embeddings with positions, the layers "decoder/layer_N", the final norm of
// pre-norm models and the output projection "decoder/projection". One step feeds one token at
// the request's next position; the start token's embedding is zero when the file sets
// "decoder/start_from_zero_embedding". Thread: the job's; immutable after load.

#include <cstdint>
#include <optional>
#include <vector>

#include "inference/seq2seq/layers/DecoderSchicht.h"
#include "inference/seq2seq/layers/Einbettung.h"

namespace tessora::seq2seq {

class Decoder {
public:
    Decoder(Gewichte& gewichte, float epsilon);

    std::size_t breite() const { return m_einbettung.breite(); }
    std::size_t vokabular() const { return m_projektion.aus(); }
    std::size_t positionen() const { return m_einbettung.positionen(); }
    std::size_t schichten() const { return m_schichten.size(); }
    // The weights one step with logits streams: every layer but the cached keys and values of
    // the encoder output, and the projection.
    std::size_t bytesProSchritt() const;

    // A fresh state for a source encoded as encoder[quellLaenge × breite].
    void beginne(const std::vector<float>& encoder, std::size_t quellLaenge,
                 DecodierZustand& zustand, Rechenkontext& kontext) const;
    // Feeds id at zustand.position and advances it (position below positionen()). With
    // mitLogits, zustand.logits holds the next token's scores afterwards.
    void schritt(std::uint32_t id, DecodierZustand& zustand, bool mitLogits,
                 Rechenkontext& kontext) const;

private:
    Einbettung m_einbettung;
    SchichtForm m_form;
    bool m_nullStart = false;
    std::vector<DecoderSchicht> m_schichten;
    std::optional<Norm> m_norm;
    Linear m_projektion;
};

}  // namespace tessora::seq2seq
