#pragma once
// The feed-forward activations, by the ids model.bin stores. Thread: any; stateless. y may be x.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tessora::seq2seq {

enum class AktivierungsArt : std::uint8_t {
    relu = 0,
    geluTanh = 1,     // GELU, tanh approximation
    swish = 2,        // x · sigmoid(x)
    gelu = 3,         // GELU with erf
    geluSigmoid = 4,  // x · sigmoid(1.702 x)
    tanh = 5,
};

std::optional<AktivierungsArt> aktivierungAusId(double id);

struct Aktivierung {
    void operator()(AktivierungsArt art, const float* x, std::size_t n, float* y) const;
};

}  // namespace tessora::seq2seq
