#pragma once
// Everything one decoding request keeps between steps: per decoder layer the self-attention's
// keys and values so far and the cross-attention's keys and values of the encoder output, plus
// the step's buffers. One per request, discarded with it; the model itself never changes.
// Thread: the job's.

#include <cstddef>
#include <vector>

namespace tessora::seq2seq {

// Buffers a layer reuses from step to step (and the encoder from layer to layer). The residual
// wiring owns normiert and ausgabe; the sub-layers use only the others.
struct Puffer {
    std::vector<float> normiert;
    std::vector<float> ausgabe;
    std::vector<float> projektion;
    std::vector<float> aufmerksamkeit;
    std::vector<float> zwischen;
};

struct SchichtZustand {
    std::vector<float> selbstK;  // laenge × d, one row per fed position
    std::vector<float> selbstV;
    std::size_t laenge = 0;
    std::vector<float> kreuzKV;  // quellLaenge × 2d: keys, then values
    std::size_t quellLaenge = 0;
};

struct DecodierZustand {
    std::vector<SchichtZustand> schichten;
    std::size_t position = 0;  // the next position to feed
    std::vector<float> x;      // the residual stream of the current step
    std::vector<float> logits;
    Puffer puffer;
};

}  // namespace tessora::seq2seq
