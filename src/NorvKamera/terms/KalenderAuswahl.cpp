#include "NorvKamera/terms/KalenderAuswahl.h"

namespace tessora {

std::optional<KalenderSitzung> KalenderAuswahl::aktuelleSitzung(double /*jetzt*/) {
    return std::nullopt;
}

}  // namespace tessora
