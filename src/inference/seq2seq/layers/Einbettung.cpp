/*
 * Turns a token id and a position into one input vector: the scaled table row plus the position
 * row, then normed if the weights hold such a norm. The constructor settles the scale, the source
 * of the positions and the norm once, so that a call only does lookups and sums.
 */
#include "inference/seq2seq/layers/Einbettung.h"

#include <cmath>

namespace tessora::seq2seq {

namespace {

// Frequencies fall from 1 to 1/10000 across each half. With breite 4, row p holds sin(p),
// sin(p/10000), cos(p), cos(p/10000).
Tensor sinusTabelle(std::size_t zeilen, std::size_t breite) {
    Tensor tabelle{{zeilen, breite}, std::vector<float>(zeilen * breite, 0.0f)};
    const std::size_t haelfte = breite / 2;
    // A half of one column would divide by zero here; step 0 gives it frequency 1.
    const double schritt = haelfte > 1 ? std::log(10000.0) / static_cast<double>(haelfte - 1) : 0;
    for (std::size_t p = 0; p < zeilen; ++p) {
        for (std::size_t i = 0; i < haelfte; ++i) {
            const double winkel = static_cast<double>(p) * std::exp(-static_cast<double>(i) * schritt);
            tabelle.werte[p * breite + i] = static_cast<float>(std::sin(winkel));
            tabelle.werte[p * breite + haelfte + i] = static_cast<float>(std::cos(winkel));
        }
    }
    return tabelle;
}

}  // namespace

Einbettung::Einbettung(Gewichte& gewichte, const std::string& seite, const std::string& gewicht,
                       float epsilon)
    : m_tabelle(&gewichte.matrix(gewicht, 0, 0)) {
    const std::size_t d = breite();
    const std::string skalaName = gewichte.seitenName(seite, "scale_embeddings");
    const auto typ = gewichte.skalarTyp(skalaName);
    const auto skala = gewichte.skalar(skalaName);
    // The stored type decides the meaning: a floating-point scalar is the factor itself, any other
    // type is an on/off flag. With d = 256, an integer 1 gives 16 and an integer 0 gives 1.
    if (!skala || (typ != Datentyp::float32 && typ != Datentyp::float16 &&
                   typ != Datentyp::bfloat16)) {
        // a flag, and scaled by √d where the file says nothing
        m_skala = !skala || *skala != 0 ? std::sqrt(static_cast<float>(d)) : 1.0f;
    } else {
        m_skala = static_cast<float>(*skala);
    }
    m_positionen = gewichte.tensorFallsDa(seite + "/position_encodings/encodings", {0, d});
    if (m_positionen == nullptr) {
        m_berechnet = sinusTabelle(kBerechnetePositionen, d);
        m_positionen = &m_berechnet;
    }
    if (gewichte.hat(seite + "/layernorm_embedding/gamma")) {
        m_norm.emplace(gewichte, seite + "/layernorm_embedding", d, epsilon);
    }
}

// position must be below positionen() and id below vokabular(), since both index the tables
// directly.
void Einbettung::operator()(std::optional<std::uint32_t> id, std::size_t position, float* y) const {
    const std::size_t d = breite();
    const float* ort = m_positionen->werte.data() + position * d;
    if (!id) {
        for (std::size_t i = 0; i < d; ++i) y[i] = ort[i];
    } else if (m_tabelle->int8) {
        const std::int8_t* zeile = m_tabelle->i8.data() + std::size_t{*id} * d;
        // An integer row has its own factor; folding the scale into it leaves one multiplication
        // per element.
        const float f = m_tabelle->zeilenFaktor[*id] * m_skala;
        for (std::size_t i = 0; i < d; ++i) y[i] = static_cast<float>(zeile[i]) * f + ort[i];
    } else {
        const float* zeile = m_tabelle->f32.data() + std::size_t{*id} * d;
        for (std::size_t i = 0; i < d; ++i) y[i] = zeile[i] * m_skala + ort[i];
    }
    if (m_norm) {
        (*m_norm)(y, 1, y);
    }
}

}  // namespace tessora::seq2seq
