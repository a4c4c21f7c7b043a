#pragma once
// A language direction: the language spoken (quelle) and the one it is translated into (ziel),
// both language codes. The controller and the language-pack checks key tables by it.
// Thread: any; a plain value.

#include <cstddef>
#include <functional>
#include <string>

namespace tessora {

struct SprachRichtung {
    std::string quelle;
    std::string ziel;

    bool operator==(const SprachRichtung&) const = default;
};

}  // namespace tessora

template <>
struct std::hash<tessora::SprachRichtung> {
    std::size_t operator()(const tessora::SprachRichtung& richtung) const noexcept {
        const std::size_t quelle = std::hash<std::string>{}(richtung.quelle);
        const std::size_t ziel = std::hash<std::string>{}(richtung.ziel);
        // Order matters: de→en and en→de must not collide by construction.
        return quelle ^ (ziel + 0x9e3779b97f4a7c15ULL + (quelle << 6) + (quelle >> 2));
    }
};
