/*
 * Looks up a weight matrix and its optional bias by name and keeps pointers to them, so the
 * weights must outlive the layer.
 */
#include "inference/seq2seq/layers/Linear.h"

namespace tessora::seq2seq {

Linear::Linear(Gewichte& gewichte, const std::string& name, std::size_t ein, std::size_t aus)
    : m_gewicht(&gewichte.matrix(name + "/weight", aus, ein)) {
    // Without a bias m_bias stays null, which the product receives as is and bytes() counts as
    // nothing.
    if (const Tensor* bias = gewichte.tensorFallsDa(name + "/bias", {m_gewicht->zeilen})) {
        m_bias = bias->werte.data();
    }
}

std::size_t Linear::bytes() const {
    return m_gewicht->bytes() + (m_bias != nullptr ? m_gewicht->zeilen * sizeof(float) : 0);
}

}  // namespace tessora::seq2seq
