/*
 * Builds the tray label, its panel and three windows around one model and connects their actions.
 * Quit requests from the panel, the label and the model's shell all end in the delegate's
 * requestQuit(). The constructor only wires the parts; show() then leaves the display to the
 * label. Many callbacks capture this object, so none of those may run after it is gone.
 */
#include "NorvKamera/core/KameraApp.h"

#include <utility>

#include <QQuickView>

#include "NorvKamera/core/AppDelegate.h"
#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/core/SceneWindow.h"
#include "NorvKamera/panel/MenuBarLabel.h"
#include "NorvKamera/core/FeedbackWindow.h"
#include "NorvKamera/panel/MenuBarPanel.h"
#include "NorvKamera/panel/MirrorPanel.h"
#include "base/Log.h"
#include "platform/ui/UiClock.h"

namespace tessora {

namespace {

constexpr base::Log log{"software.ombrelon.tessora", "app"};

// Resolves a path inside the QML module: "setup/WelcomeView.qml" becomes
// "qrc:/qt/qml/Tessora/setup/WelcomeView.qml".
QUrl view(const char* file) {
    return QUrl(QStringLiteral("qrc:/qt/qml/Tessora/") + QLatin1String(file));
}

}  // namespace

KameraApp::KameraApp(AppModel& model, QQmlEngine& engine, Options options, QObject* parent)
    : QObject(parent),
      m_model(model),
      m_delegate(std::make_unique<AppDelegate>(model, AppDelegate::Options{.noStart = options.noStart})),
      m_engine(engine) {
    // The mirror window's content comes from the host's engine too.
    model.mirrorPanel().setEngine(&engine);
    const auto quit = [this] { m_delegate->requestQuit(); };
    // The relaunch asks whether the welcome window is on screen; relaunch and removal quit here.
    model.setShell({.welcomeVisible = [this] {
                        // Dereferences m_welcome, which is filled further down, so the model must
                        // not call this before the constructor has got there. A window not yet
                        // made counts as not visible.
                        return m_welcome->window() != nullptr && m_welcome->window()->isVisible();
                    },
                    .quit = quit});
    platform::UiClock* clock = options.clock;
    // A clock passed in stays the caller's. The real one belongs to m_ownClock, declared before
    // m_panel and so destroyed after the panel that was given it.
    if (clock == nullptr) {
        m_ownClock = platform::UiClock::real();
        clock = m_ownClock.get();
    }
    m_panel = std::make_unique<MenuBarPanel>(
        model, *clock, PanelFooter::Actions{.quit = quit,
                                    .showFeedback = [this] { showFeedbackWindow(m_engine); }});
    m_welcome = std::make_unique<SceneWindow>(
        m_engine, SceneWindow::Options{
                      .title = tr("Willkommen bei Tessora"),
                      .note = tr("Die Einführung ist noch nicht verfügbar."),
                      .view = view("setup/WelcomeView.qml"),
                      .size = std::nullopt,
                  });
    m_maskEditor = std::make_unique<SceneWindow>(
        m_engine, SceneWindow::Options{
                      .title = tr("Maske bearbeiten"),
                      .note = tr("Der Masken-Editor ist noch nicht verfügbar."),
                      .view = view("masks/MaskEditorView.qml"),
                      .size = QSize(1180, 720),
                  });
    m_settings = std::make_unique<SceneWindow>(
        m_engine, SceneWindow::Options{
                      .title = tr("Einstellungen"),
                      .note = tr("Die Einstellungen sind noch nicht verfügbar."),
                      .view = view("settings-ui/SettingsView.qml"),
                      .size = std::nullopt,
                  });
    // Made last, since it takes the panel by reference and its actions open windows made above.
    m_label = std::make_unique<MenuBarLabel>(
        model, *m_panel, m_engine,
        MenuBarLabel::Actions{
            .quit = quit,
            .openWelcome = [this] { openWindow("welcome"); },
            .openSettings = [this] { openSettings(); },
        },
        MenuBarLabel::Options{.iconFolder = options.resources / "icons",
                              .panelWindow = options.panelWindow});
}

// The windows go before the engine that made their content.
KameraApp::~KameraApp() {
    // The label goes first, as it was given the panel and opens the windows. Panel and own clock
    // follow when the members are destroyed, in reverse order of declaration.
    m_label.reset();
    m_welcome.reset();
    m_maskEditor.reset();
    m_settings.reset();
}

void KameraApp::show() { m_label->show(); }

void KameraApp::openWindow(std::string_view identifier) {
    // Identifiers match exactly. The settings window has none here, so "settings" ends in the
    // error log; it opens through openSettings().
    if (identifier == "welcome") {
        m_welcome->open();
    } else if (identifier == "mask-editor") {
        m_maskEditor->open();
    } else {
        log.error("Kein Fenster %{public}s", identifier);
    }
}

void KameraApp::openSettings() { m_settings->open(); }

void KameraApp::showPanel() { m_label->showPanel(); }

}  // namespace tessora
