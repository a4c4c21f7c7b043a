#pragma once
// Whether views animate. `animations` is false in tests and shots (the host builds the instance
// so); `reduceMotion` follows the desktop's wish for less motion (the portal's
// org.gnome.desktop.interface enable-animations = false, where the desktop offers the key).
// Every Behavior, transition and running indicator binds to them. Thread: main (the engine's);
// the host owns the one instance QML sees as `Motion`.

#include <QObject>
#include <QVariant>

namespace tessora::platform {

class PortalSettings;

class Motion : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool animations READ animations NOTIFY animationsChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)
public:
    explicit Motion(bool animations, QObject* parent = nullptr);
    Motion(const Motion&) = delete;
    Motion& operator=(const Motion&) = delete;

    bool animations() const { return m_animations; }
    void setAnimations(bool animations);

    bool reduceMotion() const { return m_reduceMotion; }
    // The portal's enable-animations value; anything but a boolean counts as no portal.
    void applyEnableAnimations(const std::optional<QVariant>& value);

    // Reads the key once and follows its changes. The app calls this; tests and shots do not,
    // so the desktop cannot change what they render.
    void watchPortal();

Q_SIGNALS:
    void animationsChanged();
    void reduceMotionChanged();

private:
    bool m_animations;
    bool m_reduceMotion = false;
    PortalSettings* m_portal = nullptr;
};

}  // namespace tessora::platform
