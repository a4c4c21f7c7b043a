#pragma once
// What the ops of one job share: the threads to split work over and a scratch buffer that grows
// to the largest temporary any op asked for. Thread: the job's (the translator's worker).

#include <cstddef>
#include <vector>

#include "inference/seq2seq/Rechenpool.h"

namespace tessora::seq2seq {

struct Rechenkontext {
    Rechenpool& pool;
    std::vector<float> ablage;

    float* ablageFuer(std::size_t n) {
        if (ablage.size() < n) {
            ablage.resize(n);
        }
        return ablage.data();
    }
};

}  // namespace tessora::seq2seq
