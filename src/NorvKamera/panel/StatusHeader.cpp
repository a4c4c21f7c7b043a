/*
 * Shows the model's PanelStatus as a symbol, a circle colour and two texts. The status is copied
 * at construction and again when the model reports a change, and the getters derive their values
 * from that copy. The static look function is the single table behind both symbol and colour.
 */
#include "NorvKamera/panel/StatusHeader.h"

#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/panel/PanelRed.h"
#include "platform/ui/SystemStyle.h"

namespace tessora {

using Tone = PanelStatus::Tone;
using Style = platform::SystemStyle;

StatusHeader::Look StatusHeader::look(Tone tone) {
    switch (tone) {
    case Tone::ready: return {"checkmark", Look::Circle::green};
    case Tone::live: return {"video.fill", Look::Circle::green};
    case Tone::privacy: return {"eye.slash.fill", Look::Circle::panelRed};
    case Tone::setup: return {"checklist", Look::Circle::orange};
    // Shares the final return with values outside the enum, so an unknown tone looks like a
    // problem.
    case Tone::problem: break;
    }
    return {"exclamationmark.triangle.fill", Look::Circle::red};
}

QColor StatusHeader::circleColor(Tone tone, bool dark) {
    switch (look(tone).circle) {
    case Look::Circle::green: return Style::color(Style::Colour::green, dark);
    case Look::Circle::orange: return Style::color(Style::Colour::orange, dark);
    case Look::Circle::red: return Style::color(Style::Colour::red, dark);
    case Look::Circle::panelRed: break;
    }
    // This colour is the same in light and dark mode, unlike the three system colours.
    return QColor::fromRgb(panelRed);
}

StatusHeader::StatusHeader(AppModel& model, QObject* parent)
    : QObject(parent), m_model(model), m_status(model.panelStatus()) {
    // No first refresh is needed, since m_status was already filled in the initialiser list.
    connect(&model, &AppModel::changed, this, &StatusHeader::refresh);
}

QString StatusHeader::symbol() const { return QString::fromLatin1(look(m_status.tone).symbol); }

QColor StatusHeader::circleColor(int tone, bool dark) const {
    // Relies on ready being the first and problem the last tone. Anything outside that range gets
    // the current status's colour.
    if (tone < static_cast<int>(Tone::ready) || tone > static_cast<int>(Tone::problem)) {
        return circleColor(m_status.tone, dark);
    }
    return circleColor(static_cast<Tone>(tone), dark);
}

void StatusHeader::openSettings() {
    // The window may have moved to another tab by itself; asking again shows the model's.
    m_model.setSettingsTab(m_model.settingsTab());
    m_model.openSettings();
}

void StatusHeader::refresh() {
    PanelStatus status = m_model.panelStatus();
    if (status == m_status) return;
    m_status = std::move(status);
    Q_EMIT changed();
}

}  // namespace tessora
