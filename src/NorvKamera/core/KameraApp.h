#pragma once
// The application's scenes: the tray icon with its panel, and the windows "welcome",
// "mask-editor" and the settings window, each made on its first opening. Holds the one model
// (made here, while the scenes are built) and the application delegate. Thread: main; the
// windows' content comes from the host's engine, which outlives the scenes.

#include <filesystem>
#include <memory>
#include <string_view>

#include <QObject>

class QQmlEngine;

namespace tessora {

namespace platform {
class UiClock;
}

class AppDelegate;
class AppModel;
class MenuBarLabel;
class SceneWindow;
class MenuBarPanel;

class KameraApp final : public QObject {
    Q_OBJECT

public:
    struct Options {
        // <exe dir>/../share/tessora: the icons lie in icons/.
        std::filesystem::path resources;
        // --panel-window: the panel as a normal window, for desktops without a tray.
        bool panelWindow = false;
        // TESSORA_NO_START: the scenes are built, nothing is started (view tests).
        bool noStart = false;
        // The host's clock, which ticks the panel's clip line; null: the real clock.
        platform::UiClock* clock = nullptr;
    };

    KameraApp(AppModel& model, QQmlEngine& engine, Options options, QObject* parent = nullptr);
    ~KameraApp() override;

    KameraApp(const KameraApp&) = delete;
    KameraApp& operator=(const KameraApp&) = delete;

    // Puts the tray icon (or the panel window) on screen.
    void show();
    // Opens the window scene "welcome" or "mask-editor"; an unknown one is logged.
    void openWindow(std::string_view identifier);
    void openSettings();
    // A second launch without links.
    void showPanel();

    AppModel& model() { return m_model; }
    AppDelegate& delegate() { return *m_delegate; }

private:
    AppModel& m_model;
    std::unique_ptr<AppDelegate> m_delegate;
    QQmlEngine& m_engine;
    std::unique_ptr<platform::UiClock> m_ownClock;
    std::unique_ptr<MenuBarPanel> m_panel;
    std::unique_ptr<SceneWindow> m_welcome;
    std::unique_ptr<SceneWindow> m_maskEditor;
    std::unique_ptr<SceneWindow> m_settings;
    std::unique_ptr<MenuBarLabel> m_label;
};

}  // namespace tessora
