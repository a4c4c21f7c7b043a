#pragma once
// Scaled dot-product attention over several heads: for every query row and head, softmax of
// q·k ÷ √(head width) over the key rows, then the weighted sum of the value rows. Queries, keys
// and values are rows with a stride, so fused projections are read in place. Thread: the job's;
// stateless, work split over the pool by query and head.

#include <cstddef>

#include "inference/seq2seq/Rechenpool.h"

namespace tessora::seq2seq {

struct Zeilen {
    const float* daten;
    std::size_t abstand;  // floats from one row to the next
};

struct Aufmerksamkeit {
    // aus: mq rows of koepfe × kopfBreite.
    void operator()(Zeilen q, Zeilen k, Zeilen v, std::size_t mq, std::size_t mk,
                    std::size_t koepfe, std::size_t kopfBreite, float* aus,
                    Rechenpool& pool) const;
};

}  // namespace tessora::seq2seq
