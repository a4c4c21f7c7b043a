/*
 * Creates the section models once and passes them to QML as bare QObject pointers, while three
 * flags derived from the setup guide and the settings decide which rows show. Each change of the
 * model runs refresh, which recomputes the flags and signals only when one differs. The sections
 * get the model directly, so the panel passes none of their content on.
 */
#include "NorvKamera/panel/MenuBarPanel.h"

#include <utility>

#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/panel/ImmediateSection.h"
#include "NorvKamera/panel/PanelCard.h"
#include "NorvKamera/panel/PanelController.h"
#include "NorvKamera/panel/PanelMirror.h"
#include "NorvKamera/panel/PanelRed.h"
#include "NorvKamera/panel/PanelShared.h"
#include "NorvKamera/panel/ProfileGroup.h"
#include "NorvKamera/panel/StatusHeader.h"

namespace tessora {

QColor MenuBarPanel::runningColor() { return QColor::fromRgb(panelRed); }

// Members initialise in the header's declaration order: m_openCard has to stay ahead of the
// profile group and the immediate section, which both dereference it here.
MenuBarPanel::MenuBarPanel(AppModel& model, platform::UiClock& clock,
                           PanelFooter::Actions footerActions, QObject* parent)
    : QObject(parent),
      m_model(model),
      m_openCard(new OpenCard(this)),
      m_statusHeader(new StatusHeader(model, this)),
      m_footer(new PanelFooter(model, std::move(footerActions), this)),
      m_mirror(new PanelMirror(model, this)),
      m_profileGroup(new ProfileGroup(model, *m_openCard, this)),
      m_immediateSection(
          new ImmediateSection(model, *m_openCard, clock, heldShortcuts(model), this)) {
    // Fills the flags before QML can read them; the signal this may emit has no listener yet.
    refresh();
    connect(&model, &AppModel::changed, this, &MenuBarPanel::refresh);
}

MenuBarPanel::~MenuBarPanel() = default;

QObject* MenuBarPanel::app() const { return &m_model; }
QObject* MenuBarPanel::controller() const { return &m_model.panelController(); }
QObject* MenuBarPanel::openCardObject() const { return m_openCard; }
QObject* MenuBarPanel::statusHeaderObject() const { return m_statusHeader; }
QObject* MenuBarPanel::footerObject() const { return m_footer; }
QObject* MenuBarPanel::mirrorObject() const { return m_mirror; }
QObject* MenuBarPanel::profileGroupObject() const { return m_profileGroup; }
QObject* MenuBarPanel::immediateSectionObject() const { return m_immediateSection; }

void MenuBarPanel::refresh() {
    const SetupGuide guide = m_model.setupGuide();
    const bool setupDone = guide.camera.kind == SetupGuide::CameraNeed::Kind::done;
    const bool chooseInApp = setupDone && !guide.usedByApp;
    const bool loginQuestion = setupDone && !m_model.settings().loginItemAnswered;
    // The model has one signal for every kind of change, so most calls could end here without
    // waking the bindings.
    if (setupDone == m_setupDone && chooseInApp == m_showsChooseInAppHint &&
        loginQuestion == m_showsLoginQuestion) {
        return;
    }
    // Stored before the signal, because bindings read the getters while it is being emitted.
    m_setupDone = setupDone;
    m_showsChooseInAppHint = chooseInApp;
    m_showsLoginQuestion = loginQuestion;
    Q_EMIT changed();
}

}  // namespace tessora
