/*
 * Maps each badge corner to its stored name and back, with the reverse lookup comparing against
 * rawValue so the names exist only once.
 */
#include "NorvKamera/interpreter/KennzeichenEcke.h"

namespace tessora {

std::string_view rawValue(KennzeichenEcke ecke) {
    switch (ecke) {
    case KennzeichenEcke::obenRechts: return "obenRechts";
    case KennzeichenEcke::obenLinks: return "obenLinks";
    case KennzeichenEcke::untenRechts: return "untenRechts";
    }
    // Reached only by a value outside the enumerators, which then counts as the top right.
    return "obenRechts";
}

std::optional<KennzeichenEcke> kennzeichenEckeFromText(std::string_view text) {
    for (KennzeichenEcke ecke :
         {KennzeichenEcke::obenRechts, KennzeichenEcke::obenLinks, KennzeichenEcke::untenRechts}) {
        if (rawValue(ecke) == text) {
            return ecke;
        }
    }
    return std::nullopt;
}

}  // namespace tessora
