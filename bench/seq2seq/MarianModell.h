#pragma once
// A random model of Marian-base shape (6+6 layers, d_model 512, 8 heads, ffn 2048, vocabulary
// 32000, post-norm, Swish, tied projection) written as a model folder twice: float32, and the
// same values stored as int8 with one scale per row.

#include <cstddef>
#include <filesystem>

namespace tessora::seq2seq::bench {

struct MarianForm {
    std::size_t schichten = 6;
    std::size_t d = 512;
    std::size_t koepfe = 8;
    std::size_t ffn = 2048;
    std::size_t vokabular = 32000;
    std::size_t positionen = 512;

    // What one decoder step with scores streams: every decoder weight but the cached keys and
    // values of the encoder output, with biases, norms and scales, and the projection.
    std::size_t bytesProSchritt(bool int8) const;
};

// Writes <ordner>/float32 and <ordner>/int8 unless both are there already.
void schreibeMarianModelle(const std::filesystem::path& ordner, const MarianForm& form);

}  // namespace tessora::seq2seq::bench
