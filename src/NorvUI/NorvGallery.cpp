/*
 * Fixes a retry time when a clock is assigned.
 */
#include "NorvUI/NorvGallery.h"

#include "platform/ui/UiClock.h"

namespace tessora {

NorvGallery::NorvGallery(QObject* parent) : QObject(parent) {}

void NorvGallery::setClock(QObject* clock) {
    if (clock == m_clock) return;
    m_clock = clock;
    auto* typed = qobject_cast<platform::UiClock*>(clock);
    // A null clock or another type leaves the time invalid.
    m_retryAt = typed ? typed->now().addSecs(retryDelaySeconds) : QDateTime();
    Q_EMIT retryAtChanged();
}

}  // namespace tessora
