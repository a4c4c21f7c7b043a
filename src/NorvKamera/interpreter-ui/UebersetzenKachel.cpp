/*
 * Keeps two flags for the tile, one from the active profile and one from the running interpreter.
 * refresh recomputes both whenever either source signals.
 */
#include "NorvKamera/interpreter-ui/UebersetzenKachel.h"

#include <QCoreApplication>

#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/interpreter/ZudadavizerSteuerung.h"

namespace tessora {

UebersetzenKachel::UebersetzenKachel(AppModel& model, QObject* parent)
    : QObject(parent), m_model(model) {
    // Fills the flags before connecting, so the tile is right without waiting for a first signal.
    refresh();
    connect(&model, &AppModel::changed, this, &UebersetzenKachel::refresh);
    connect(&model.zudadavizer(), &ZudadavizerSteuerung::lageChanged, this,
            &UebersetzenKachel::refresh);
}

QString UebersetzenKachel::value() const {
    //: Kachel Übersetzen: die Übersetzung ist ausgeschaltet
    return m_an ? QString() : QCoreApplication::translate("UebersetzenKachel", "Aus");
}

void UebersetzenKachel::refresh() {
    const bool an = m_model.activeProfile().uebersetzen.an;
    const bool laeuft = m_model.zudadavizer().lage().art == ZudadavizerLage::Art::laeuft;
    // Both properties share one signal, so a difference in either flag is enough.
    if (an == m_an && laeuft == m_laeuft) return;
    m_an = an;
    m_laeuft = laeuft;
    Q_EMIT changed();
}

}  // namespace tessora
