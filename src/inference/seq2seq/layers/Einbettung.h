#pragma once
// Token embeddings of one side with their scale, the position table and the optional norm that
// follows them. The position table is "<seite>/position_encodings/encodings" when the file has
// one, else a computed sinusoidal table (sine half, then cosine half) of kBerechnetePositionen
// rows. Thread: the job's; immutable.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "inference/seq2seq/Gewichte.h"
#include "inference/seq2seq/layers/Norm.h"

namespace tessora::seq2seq {

class Einbettung {
public:
    static constexpr std::size_t kBerechnetePositionen = 1024;

    // gewicht: "encoder/embeddings_0/weight" or "decoder/embeddings/weight".
    Einbettung(Gewichte& gewichte, const std::string& seite, const std::string& gewicht,
               float epsilon);

    std::size_t breite() const { return m_tabelle->spalten; }
    std::size_t vokabular() const { return m_tabelle->zeilen; }
    std::size_t positionen() const { return m_positionen->form[0]; }

    // y[breite] for a token at a position; no id: a zero embedding (only the position remains).
    void operator()(std::optional<std::uint32_t> id, std::size_t position, float* y) const;

private:
    const Matrix* m_tabelle;
    float m_skala = 1;
    const Tensor* m_positionen = nullptr;
    Tensor m_berechnet;  // when the file has no table
    std::optional<Norm> m_norm;
};

}  // namespace tessora::seq2seq
