/*
 * Reduces the controller's state to one flag, computed once at construction and again on every
 * lageChanged.
 */
#include "NorvKamera/interpreter-ui/UebersetzenAbzeichen.h"

#include "NorvKamera/interpreter/ZudadavizerSteuerung.h"

namespace tessora {

UebersetzenAbzeichen::UebersetzenAbzeichen(ZudadavizerSteuerung& steuerung, QObject* parent)
    : QObject(parent), m_steuerung(steuerung) {
    refresh();
    connect(&steuerung, &ZudadavizerSteuerung::lageChanged, this, &UebersetzenAbzeichen::refresh);
}

void UebersetzenAbzeichen::refresh() {
    using Art = ZudadavizerLage::Art;
    const Art art = m_steuerung.lage().art;
    const bool shown = art == Art::laeuft || art == Art::entwickler;
    // A change from laeuft to entwickler leaves the flag true, so shownChanged is not emitted.
    if (shown == m_shown) return;
    m_shown = shown;
    Q_EMIT shownChanged();
}

}  // namespace tessora
