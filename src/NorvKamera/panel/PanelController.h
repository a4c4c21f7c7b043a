#pragma once
// Gets the tray panel out of the way: it knows the window that shows the panel, closes it when
// another window takes the focus, and runs the actions that bring up windows (settings,
// feedback, the welcome tour) only after the panel has closed. One per model (AppModel owns it).
// A close is honoured once per half second, so two focus changes never toggle the panel twice.
// Thread: main.

#include <functional>
#include <memory>

#include <QMetaObject>
#include <QObject>
#include <QPointer>

class QQuickWindow;
class QTimer;
class QWindow;

namespace tessora {

class PanelController final : public QObject {
    Q_OBJECT

public:
    // `guard`: the single shot that ends the half second after a close (500 ms unless a test
    // injects one of its own); the controller takes it over.
    explicit PanelController(std::unique_ptr<QTimer> guard = nullptr, QObject* parent = nullptr);
    ~PanelController() override;

    PanelController(const PanelController&) = delete;
    PanelController& operator=(const PanelController&) = delete;

    // How the shell hides its panel: the tray icon's own toggle, as a click on the icon would.
    // Empty (the panel as an ordinary window): nothing is hidden, as nothing could bring the
    // window back.
    void setHidePanel(std::function<void()> hide);

    // The panel moved into `window` (null: it left its window; the last one stays known).
    // Replaces the focus watch of the previous window.
    void watch(QQuickWindow* window);

    // Closes `window` if it is shown and no close is under way.
    void closePanel(QQuickWindow* window);
    // Closes the known panel window, then runs `action` on a later turn of the main queue,
    // also when no panel is known; never before this returns.
    void closePanelThen(std::function<void()> action);
    // On a later turn of the main queue: closePanelThen(action).
    void asyncOnMain(std::function<void()> action);

    QQuickWindow* panelWindow() const;
    bool closingPanel() const { return m_closingPanel; }
    QTimer& guardTimer() { return *m_guard; }

private:
    // Another window has the focus now: a window not the panel's, nor one it brought up itself
    // (its transient parents reach the panel), closes the panel.
    static bool belongsTo(const QWindow* focus, const QWindow* panel);

    QPointer<QQuickWindow> m_panelWindow;
    bool m_closingPanel = false;
    std::unique_ptr<QTimer> m_guard;
    std::function<void()> m_hide;
    QMetaObject::Connection m_focusWatch;
};

}  // namespace tessora
