#pragma once
// Whether the system's own speech recognition and translation have their language data for a
// locale or a pair. This system offers no such engines to ask, so every check answers `nicht`
// (least layer; a platform engine that arrives later answers here). Thread: any; the checks
// are coroutines that never fail and hold no state.

#include <string>
#include <string_view>
#include <vector>

#include <QCoroTask>

namespace tessora {

struct AppleSprachdaten {
    AppleSprachdaten() = delete;

    enum class Stand {
        bereit,  // installed, usable now
        fehlen,  // offered but not (fully) installed, or still loading
        nicht,   // not offered, or not determinable on this system
    };

    // The case name: "bereit", "fehlen", "nicht".
    static std::string_view name(Stand stand);

    static QCoro::Task<Stand> erkennung(std::string locale);
    static QCoro::Task<Stand> uebersetzung(std::string quelle, std::string ziel);

    // `nicht` for an empty list or when any entry is `nicht`, else `fehlen` when any entry is
    // `fehlen`, else `bereit`.
    static Stand gesamt(const std::vector<Stand>& staende);
};

}  // namespace tessora
