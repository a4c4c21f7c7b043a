/*
 * Stores the result callback under a mutex of its own, separate from the base's, and calls a copy,
 * so a callback may replace itself without deadlock.
 */
#include "NorvKamera/interpreter/ErkennenBaustein.h"

namespace tessora {

ErkennenBaustein::ErkennungsMeldung ErkennenBaustein::onErkennung() const {
    std::lock_guard lock(sperre);
    return m_onErkennung;
}

void ErkennenBaustein::setOnErkennung(ErkennungsMeldung meldung) {
    std::lock_guard lock(sperre);
    m_onErkennung = std::move(meldung);
}

void ErkennenBaustein::meldeErkennung(const Erkennung& erkennung) const {
    if (const ErkennungsMeldung meldung = onErkennung()) meldung(erkennung);
}

}  // namespace tessora
