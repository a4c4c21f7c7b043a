#pragma once
// The window "Feedback & Support": one per process, made on first use and never destroyed (a
// closed window is only hidden). Each showFeedbackWindow() puts a fresh sheet in, sets 520 × 560
// again, centres it on its screen, raises it and asks for the focus. The menu-bar panel's
// feedback command calls it. Thread: main; the window's content comes from the host's engine,
// which outlives the window.
// The sheet is the feedback kit's FeedbackSheet, for now its least layer (core/FeedbackSheet.qml).

#include <memory>

#include <QObject>

class QQmlEngine;
class QQuickView;

namespace tessora {

class FeedbackWindow final : public QObject {
    Q_OBJECT

public:
    static constexpr int width = 520;
    static constexpr int height = 560;

    // The process's one window holder; the window itself is made by the first show().
    static FeedbackWindow& shared();

    FeedbackWindow(const FeedbackWindow&) = delete;
    FeedbackWindow& operator=(const FeedbackWindow&) = delete;

    // The first call makes the window on `engine`; later calls keep it.
    void show(QQmlEngine& engine);
    // The sheet's dismiss action: hides the window; nothing without one.
    Q_INVOKABLE void dismiss();

    // Null until the first show().
    QQuickView* window() const { return m_window.get(); }

private:
    FeedbackWindow() = default;
    ~FeedbackWindow() override;

    std::unique_ptr<QQuickView> m_window;
};

// FeedbackWindow::shared().show(engine).
void showFeedbackWindow(QQmlEngine& engine);

}  // namespace tessora
