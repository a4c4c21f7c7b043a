/*
 * Lets one decoder position attend over all source rows. vorbereiten projects the encoder output
 * once and leaves keys, values and their row count in the layer's state; each schritt reads them
 * unchanged and computes just a query, the attention and the output projection.
 */
#include "inference/seq2seq/layers/Kreuzaufmerksamkeit.h"

namespace tessora::seq2seq {

Kreuzaufmerksamkeit::Kreuzaufmerksamkeit(Gewichte& gewichte, const std::string& name,
                                         std::size_t d, std::size_t koepfe, float epsilon)
    : m_d(d),
      m_koepfe(koepfe),
      m_q(gewichte, name + "/linear_0", d, d),
      m_kv(gewichte, name + "/linear_1", d, 2 * d),
      m_aus(gewichte, name + "/linear_2", d, d),
      m_norm(gewichte, name + "/layer_norm", d, epsilon) {}

void Kreuzaufmerksamkeit::vorbereiten(const float* encoder, std::size_t quellLaenge,
                                      SchichtZustand& zustand, Rechenkontext& kontext) const {
    // Each source row takes 2d floats, keys first and values after them.
    zustand.kreuzKV.resize(quellLaenge * 2 * m_d);
    zustand.quellLaenge = quellLaenge;
    m_kv(encoder, quellLaenge, zustand.kreuzKV.data(), kontext);
}

void Kreuzaufmerksamkeit::schritt(const float* x, const SchichtZustand& zustand, float* y,
                                  Puffer& puffer, Rechenkontext& kontext) const {
    puffer.projektion.resize(m_d);
    puffer.aufmerksamkeit.resize(m_d);
    m_q(x, 1, puffer.projektion.data(), kontext);
    const float* kv = zustand.kreuzKV.data();
    // Both views step by the full 2d row. With d = 4, source row 1 has its keys at offset 8 and
    // its values at 12.
    m_aufmerksamkeit({puffer.projektion.data(), m_d}, {kv, 2 * m_d}, {kv + m_d, 2 * m_d}, 1,
                     zustand.quellLaenge, m_koepfe, m_d / m_koepfe, puffer.aufmerksamkeit.data(),
                     kontext.pool);
    m_aus(puffer.aufmerksamkeit.data(), 1, y, kontext);
}

}  // namespace tessora::seq2seq
