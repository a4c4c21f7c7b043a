#pragma once
// One recognised word. a and e are seconds on the recogniser's audio timeline (from the first
// sample fed to it); eu is the host-clock time at which the audio at the word's end arrived.
// Thread: any; a plain value.

#include <optional>
#include <string>

namespace tessora {

struct ErkanntesWort {
    std::string w;
    double a = 0;
    double e = 0;
    double eu = 0;
    std::optional<double> s;  // confidence, when the engine gives one

    friend bool operator==(const ErkanntesWort&, const ErkanntesWort&) = default;
};

}  // namespace tessora
