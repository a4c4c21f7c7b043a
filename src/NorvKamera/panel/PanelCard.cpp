/*
 * Holds at most one open card and signals only real changes.
 */
#include "NorvKamera/panel/PanelCard.h"

namespace tessora {

OpenCard::OpenCard(QObject* parent) : QObject(parent) {}

void OpenCard::setOpen(std::optional<PanelCard> card) {
    if (m_open == card) return;
    m_open = card;
    Q_EMIT openChanged();
}

void OpenCard::toggle(PanelCard card) {
    setOpen(m_open == card ? std::nullopt : std::optional(card));
}

void OpenCard::toggleCard(int card) {
    // The cast needs Card and PanelCard in the same order; -1 or 5 stops here.
    if (card < Framing || card > Uebersetzen) return;
    toggle(static_cast<PanelCard>(card));
}

}  // namespace tessora
