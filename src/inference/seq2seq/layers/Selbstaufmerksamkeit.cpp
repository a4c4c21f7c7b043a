/*
 * Projects rows to queries, keys and values in one product, attends, and projects the result back
 * to width d. ganz does this for a whole sequence without touching any state; schritt handles one
 * new row and takes the earlier keys and values from the cache in the layer's state.
 */
#include "inference/seq2seq/layers/Selbstaufmerksamkeit.h"

#include <algorithm>

namespace tessora::seq2seq {

Selbstaufmerksamkeit::Selbstaufmerksamkeit(Gewichte& gewichte, const std::string& name,
                                           std::size_t d, std::size_t koepfe, float epsilon)
    : m_d(d),
      m_koepfe(koepfe),
      m_qkv(gewichte, name + "/linear_0", d, 3 * d),
      m_aus(gewichte, name + "/linear_1", d, d),
      m_norm(gewichte, name + "/layer_norm", d, epsilon) {}

void Selbstaufmerksamkeit::ganz(const float* x, std::size_t zeilen, float* y, Puffer& puffer,
                                Rechenkontext& kontext) const {
    puffer.projektion.resize(zeilen * 3 * m_d);
    puffer.aufmerksamkeit.resize(zeilen * m_d);
    m_qkv(x, zeilen, puffer.projektion.data(), kontext);
    const float* qkv = puffer.projektion.data();
    // The three parts lie side by side in each row, hence the common stride. With d = 4 a row has
    // 12 floats: query at 0, key at 4, value at 8. No mask is passed, so each row attends to all
    // rows.
    m_aufmerksamkeit({qkv, 3 * m_d}, {qkv + m_d, 3 * m_d}, {qkv + 2 * m_d, 3 * m_d}, zeilen, zeilen,
                     m_koepfe, m_d / m_koepfe, puffer.aufmerksamkeit.data(), kontext.pool);
    m_aus(puffer.aufmerksamkeit.data(), zeilen, y, kontext);
}

void Selbstaufmerksamkeit::schritt(const float* x, SchichtZustand& zustand, float* y,
                                   Puffer& puffer, Rechenkontext& kontext) const {
    puffer.projektion.resize(3 * m_d);
    puffer.aufmerksamkeit.resize(m_d);
    m_qkv(x, 1, puffer.projektion.data(), kontext);
    const float* qkv = puffer.projektion.data();
    // Appending comes before attending so that the position also sees itself. Later positions are
    // not in the cache yet, which makes a causal mask unnecessary.
    zustand.selbstK.insert(zustand.selbstK.end(), qkv + m_d, qkv + 2 * m_d);
    zustand.selbstV.insert(zustand.selbstV.end(), qkv + 2 * m_d, qkv + 3 * m_d);
    // laenge must match the rows in both caches: after the third step on an empty state it is 3,
    // with 3d floats in each.
    ++zustand.laenge;
    m_aufmerksamkeit({qkv, 3 * m_d}, {zustand.selbstK.data(), m_d}, {zustand.selbstV.data(), m_d},
                     1, zustand.laenge, m_koepfe, m_d / m_koepfe, puffer.aufmerksamkeit.data(),
                     kontext.pool);
    m_aus(puffer.aufmerksamkeit.data(), 1, y, kontext);
}

}  // namespace tessora::seq2seq
