/*
 * Mirrors the active profile's background switch: refresh copies it from the model into m_on,
 * while setOn writes to the model and leaves m_on alone.
 */
#include "NorvKamera/panel/BackgroundCard.h"

#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/panel/PanelShared.h"

namespace tessora {

BackgroundCard::BackgroundCard(AppModel& model, QObject* parent)
    : QObject(parent), m_model(model) {
    connect(&m_model, &AppModel::changed, this, &BackgroundCard::refresh);
    // The signal reports only later changes, so the current value is read once here.
    refresh();
}

void BackgroundCard::refresh() {
    const bool on = m_model.activeProfile().backgroundOn;
    if (on == m_on) return;
    m_on = on;
    Q_EMIT changed();
}

void BackgroundCard::setOn(bool on) {
    Profile profile = m_model.activeProfile();
    // Compares with the profile itself, not the cached m_on, so an unchanged value causes no
    // store.
    if (profile.backgroundOn == on) return;
    profile.backgroundOn = on;
    m_model.setActiveProfile(std::move(profile));
}

void BackgroundCard::edit() { openSettingsTab(m_model, SettingsTab::background); }

}  // namespace tessora
