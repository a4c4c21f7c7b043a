/*
 * Judges a change by the two cases alone, never by the reason text, so a failed block cannot even
 * swap its reason.
 */
#include "NorvKamera/interpreter/BausteinZustand.h"

namespace tessora {

bool BausteinZustand::erlaubt(const BausteinZustand& von, const BausteinZustand& nach) {
    switch (von.fall) {
    case Fall::startet:
        return nach.fall != Fall::startet;
    case Fall::bereit:
        return nach.istFinal();
    case Fall::gestoppt:
    case Fall::ausgefallen:
        return false;
    }
    return false;
}

}  // namespace tessora
