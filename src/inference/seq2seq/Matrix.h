#pragma once
// A weight matrix [zeilen × spalten], row-major: float32, or int8 with one factor per row that
// turns the stored integers back into values (value = stored × faktor). Thread: any; immutable
// once the model is loaded.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessora::seq2seq {

struct Matrix {
    std::size_t zeilen = 0;
    std::size_t spalten = 0;
    bool int8 = false;
    std::vector<float> f32;            // zeilen × spalten unless int8
    std::vector<std::int8_t> i8;       // zeilen × spalten if int8
    std::vector<float> zeilenFaktor;   // zeilen if int8: 1 ÷ the stored scale

    std::size_t bytes() const {
        return int8 ? i8.size() + zeilenFaktor.size() * sizeof(float) : f32.size() * sizeof(float);
    }
};

// A float32 tensor of any rank: biases, norms, embeddings' position tables.
struct Tensor {
    std::vector<std::size_t> form;
    std::vector<float> werte;
};

}  // namespace tessora::seq2seq
