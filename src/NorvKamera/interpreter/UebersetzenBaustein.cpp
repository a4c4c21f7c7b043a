/*
 * Keeps the two callbacks of a translation block under one lock and passes results to them on
 * copies taken there.
 */
#include "NorvKamera/interpreter/UebersetzenBaustein.h"

namespace tessora {

UebersetzenBaustein::StueckMeldung UebersetzenBaustein::onStueck() const {
    std::lock_guard lock(sperre);
    return m_onStueck;
}

void UebersetzenBaustein::setOnStueck(StueckMeldung meldung) {
    std::lock_guard lock(sperre);
    m_onStueck = std::move(meldung);
}

UebersetzenBaustein::SatzEndeMeldung UebersetzenBaustein::onSatzEnde() const {
    std::lock_guard lock(sperre);
    return m_onSatzEnde;
}

void UebersetzenBaustein::setOnSatzEnde(SatzEndeMeldung meldung) {
    std::lock_guard lock(sperre);
    m_onSatzEnde = std::move(meldung);
}

void UebersetzenBaustein::meldeStueck(const UebersetztesStueck& stueck) const {
    // The call runs with sperre released, so the callback may itself set a new one; one replaced
    // meanwhile can still get this piece. If unset, the piece is dropped.
    if (const StueckMeldung meldung = onStueck()) meldung(stueck);
}

void UebersetzenBaustein::meldeSatzEnde(const SatzErgebnis& ergebnis) const {
    if (const SatzEndeMeldung meldung = onSatzEnde()) meldung(ergebnis);
}

}  // namespace tessora
