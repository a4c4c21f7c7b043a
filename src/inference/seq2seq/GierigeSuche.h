#pragma once
// Greedy decoding of one request: the encoder once, the cross-attention keys and values once,
// then one decoder step per target token. Forced prefix tokens are fed and reported first; then
// each step takes the best-scoring id. Decoding ends at the end token, at the maximum length,
// when the callback asks, or when the decoder's position table has no row left.
// Thread: the job's; stateless, the request's state lives in a DecodierZustand.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "inference/seq2seq/Modell.h"
#include "inference/seq2seq/Rechenkontext.h"

namespace tessora::seq2seq {

inline constexpr std::uint32_t kKeineSperre = std::numeric_limits<std::uint32_t>::max();

// The id of the highest score, the lowest id among equals, never `gesperrt`; scores that are NaN
// never win. 0 when every allowed score is NaN.
std::uint32_t besteId(std::span<const float> logits, std::uint32_t gesperrt = kKeineSperre);

struct GierigeSuche {
    // The ids after the start token (prefix first), without the end token. quelle must not be
    // empty, nor longer than the encoder's position table.
    std::vector<std::uint32_t> operator()(const Modell& modell,
                                          const std::vector<std::uint32_t>& quelle,
                                          const std::vector<std::uint32_t>& praefix,
                                          const Optionen& optionen, const Rueckruf& rueckruf,
                                          Rechenkontext& kontext) const;
};

}  // namespace tessora::seq2seq
