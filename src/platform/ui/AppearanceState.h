#pragma once
// The appearance of one window: the system's (SystemAppearance) unless the window forces its own
// (`shot --dark` forces dark). A QQuickWindow's Fusion palette follows it, with the platform's
// accent as highlight. Made by Appearance::forWindow and owned by its window. Thread: main.

#include <QObject>
#include <QPalette>

#include <optional>

#include "platform/ui/Appearance.h"

class QWindow;

namespace tessora::platform {

class AppearanceState : public QObject {
    Q_OBJECT
    Q_PROPERTY(tessora::platform::Appearance::State state READ state NOTIFY stateChanged)
    Q_PROPERTY(bool dark READ dark NOTIFY stateChanged)
public:
    explicit AppearanceState(QWindow& window);
    AppearanceState(const AppearanceState&) = delete;
    AppearanceState& operator=(const AppearanceState&) = delete;

    Appearance::State state() const { return m_state; }
    bool dark() const { return Appearance::isDark(m_state); }

    void force(Appearance::State state);
    // Back to the system's value.
    void unforce();
    std::optional<Appearance::State> forced() const { return m_forced; }

    // The Fusion palette for a state: platform colours, the accent as highlight.
    static QPalette paletteFor(Appearance::State state);

Q_SIGNALS:
    void stateChanged();

private:
    void update();
    void applyPalette();

    QWindow& m_window;
    std::optional<Appearance::State> m_forced;
    Appearance::State m_state;
};

}  // namespace tessora::platform
