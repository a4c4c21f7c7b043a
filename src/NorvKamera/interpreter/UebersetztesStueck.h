#pragma once
// One piece of a growing translation; a sentence's pieces concatenated give its translation so
// far. quelleEU is the host-clock arrival of the end of the source words the piece renders.
// Thread: any; a plain value.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessora {

struct UebersetztesStueck {
    std::int64_t satz = 0;  // the sentence number handed to nimm
    std::vector<std::string> woerter;
    bool letztes = false;   // the sentence's last piece
    std::optional<double> quelleEU;
    std::optional<double> asrMs;  // recognition time of the result that led to the piece
    double mtMs = 0;              // translation time

    friend bool operator==(const UebersetztesStueck&, const UebersetztesStueck&) = default;
};

}  // namespace tessora
