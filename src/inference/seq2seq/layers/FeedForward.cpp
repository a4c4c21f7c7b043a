/*
 * Widens each row from d to f values, applies the activation and projects back to d.
 */
#include "inference/seq2seq/layers/FeedForward.h"

namespace tessora::seq2seq {

// m_ein is declared before m_aus, so f, read from the first weight's rows, is known when the
// second weight's shape is demanded.
FeedForward::FeedForward(Gewichte& gewichte, const std::string& name, std::size_t d,
                         AktivierungsArt art, float epsilon)
    : m_ein(gewichte, name + "/linear_0", d),
      m_aus(gewichte, name + "/linear_1", m_ein.aus(), d),
      m_art(art),
      m_norm(gewichte, name + "/layer_norm", d, epsilon) {}

void FeedForward::operator()(const float* x, std::size_t m, float* y, Puffer& puffer,
                             Rechenkontext& kontext) const {
    const std::size_t f = m_ein.aus();
    puffer.zwischen.resize(m * f);
    m_ein(x, m, puffer.zwischen.data(), kontext);
    // The activation runs in place.
    m_aktivierung(m_art, puffer.zwischen.data(), m * f, puffer.zwischen.data());
    m_aus(puffer.zwischen.data(), m, y, kontext);
}

}  // namespace tessora::seq2seq
