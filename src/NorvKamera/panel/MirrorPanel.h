#pragma once
// The floating mirror window: when a meeting program starts to read the virtual camera, the
// model's show() puts a 320 × 180 frameless window in the top-right corner of the primary screen,
// on every desktop and above other windows, without taking the focus; it shows the output with
// the readiness hints, closes by itself 10 s after the last show and at once when clicked.
// Thread: main. Owned by the application model; without an engine show() only counts.

#include <memory>

#include <QPoint>
#include <QPointer>
#include <QRect>

class QQmlEngine;
class QQuickView;
class QTimer;

namespace tessora {

class AppModel;
class HintList;

class MirrorPanel {
public:
    static constexpr int width = 320;
    static constexpr int height = 180;
    // From the right and the top of the screen's available area.
    static constexpr int margin = 16;
    static constexpr int closeAfterMs = 10'000;

    // `closeTimer`: the single-shot close timer (tests pass one they fire); null makes one.
    explicit MirrorPanel(std::unique_ptr<QTimer> closeTimer = nullptr);
    ~MirrorPanel();

    MirrorPanel(const MirrorPanel&) = delete;
    MirrorPanel& operator=(const MirrorPanel&) = delete;

    // The engine the window's content is made from; it must outlive the panel's windows.
    void setEngine(QQmlEngine* engine) { m_engine = engine; }

    // Shows the window (making it when closed), moves it to the top-right corner, raises it
    // without activating it and restarts the close timer.
    void show(AppModel& model);
    // Stops the timer and closes the window; safe when it is closed.
    void hide();

    // The window while shown, else null.
    QQuickView* window() const { return m_view.get(); }
    QTimer& closeTimer() { return *m_closeTimer; }
    int shows() const { return m_shows; }

    // Where the window goes in a screen's available area.
    static QPoint topRight(const QRect& available);

private:
    void build(AppModel& model);

    QQmlEngine* m_engine = nullptr;
    std::unique_ptr<QTimer> m_closeTimer;
    // Fired by a click on the content; it goes with the panel, so a click after the panel is
    // gone does nothing.
    std::unique_ptr<QTimer> m_closeNow;
    std::unique_ptr<HintList> m_hints;
    std::unique_ptr<QQuickView> m_view;
    QPoint m_position;
    int m_shows = 0;
    bool m_missingEngineLogged = false;
};

}  // namespace tessora
