#pragma once
// What the request handler needs of the synthesis engine: the sample rate of everything it
// produces, and samples plus durations for a batch of texts. TextToSpeech is the engine; tests
// pass their own. Thread: the helper's one request thread.

#include <cstdint>
#include <string>
#include <vector>

#include "base/Expected.h"
#include "vocelle/Stimme.h"

namespace tessora::vocelle {

struct Synthese {
    std::vector<float> samples;
    std::vector<float> dauern;  // seconds per text, after the speed
};

class Motor {
public:
    virtual ~Motor() = default;

    virtual std::int64_t sampleRate() const = 0;

    // At least one text, a supported code per text, steps at least 0, speed positive and
    // finite; a broken limit or a failing model gives the error's description.
    virtual base::Expected<Synthese, std::string> synthesize(const std::vector<std::string>& texte,
                                                             const std::vector<std::string>& sprachen,
                                                             const Style& stimme, std::int32_t schritte,
                                                             float tempo) = 0;
};

}  // namespace tessora::vocelle
