/*
 * Passes a cancel request on to the token that abbruch() hands out.
 */
#include "NorvKamera/packs/PaketAufgabe.h"

namespace tessora {

PaketAufgabe::PaketAufgabe(QObject* parent) : QObject(parent) {}

void PaketAufgabe::cancel() {
    m_abbruch.cancel();
}

}  // namespace tessora
