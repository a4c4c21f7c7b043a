#pragma once
// The end of a translated sentence. diagEU holds, per word of the translation, the host-clock
// arrival of the source audio the word renders (NaN where there is none), so the direction can
// measure how long a heard word took to be spoken.
// Thread: any; a plain value.

#include <cstdint>
#include <string>
#include <vector>

namespace tessora {

struct SatzErgebnis {
    std::int64_t satz = 0;
    std::vector<double> diagEU;
    std::string quelle;  // the whole source sentence
    std::string ziel;    // the whole translation
};

}  // namespace tessora
