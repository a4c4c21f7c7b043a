#pragma once
// What a voice returns for one spoken text: 48 kHz mono samples (empty when nothing audible came
// out), the spoken duration, the time to the first audio (the total where the engine cannot
// tell) and the total computing time. A voice that fails or times out returns no result at all.
// Thread: any; a plain value.

#include <vector>

namespace tessora {

struct SprechErgebnis {
    std::vector<float> proben;
    double dauerS = 0;
    double ersteMs = 0;
    double gesamtMs = 0;

    friend bool operator==(const SprechErgebnis&, const SprechErgebnis&) = default;
};

}  // namespace tessora
