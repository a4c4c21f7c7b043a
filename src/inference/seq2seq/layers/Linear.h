#pragma once
// A linear layer "<name>/weight" [aus × ein] (with its "_scale" when stored as integers) and an
// optional "<name>/bias", borrowed from the model's weights. Thread: the job's; immutable.

#include <cstddef>
#include <string>

#include "inference/seq2seq/Gewichte.h"
#include "inference/seq2seq/ops/Matrixprodukt.h"

namespace tessora::seq2seq {

class Linear {
public:
    // aus 0: as many outputs as the weight has rows.
    Linear(Gewichte& gewichte, const std::string& name, std::size_t ein, std::size_t aus = 0);

    std::size_t ein() const { return m_gewicht->spalten; }
    std::size_t aus() const { return m_gewicht->zeilen; }
    // What one product with a single row streams.
    std::size_t bytes() const;

    // y[m × aus] = x[m × ein] · Wᵀ + b
    void operator()(const float* x, std::size_t m, float* y, Rechenkontext& kontext) const {
        m_produkt(*m_gewicht, m_bias, x, m, y, kontext);
    }

private:
    const Matrix* m_gewicht;
    const float* m_bias = nullptr;
    Matrixprodukt m_produkt;
};

}  // namespace tessora::seq2seq
