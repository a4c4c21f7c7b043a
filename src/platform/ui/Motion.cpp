/*
 * Holds two separate flags, whether animations are on and whether the desktop asks for reduced
 * motion, each with its own change signal. The second follows the desktop's enable-animations
 * setting: watchPortal() subscribes to changes and asks for the present value, and both paths end
 * in applyEnableAnimations().
 */
#include "platform/ui/Motion.h"

#include "platform/ui/PortalSettings.h"

namespace tessora::platform {

namespace {
const QString interfaceNamespace = QStringLiteral("org.gnome.desktop.interface");
const QString enableAnimationsKey = QStringLiteral("enable-animations");
}  // namespace

Motion::Motion(bool animations, QObject* parent) : QObject(parent), m_animations(animations) {}

void Motion::setAnimations(bool animations) {
    if (m_animations == animations) return;
    m_animations = animations;
    Q_EMIT animationsChanged();
}

// Only a real bool false asks for reduced motion; a missing value, true or another type, such as
// the integer 0, counts as no such wish.
void Motion::applyEnableAnimations(const std::optional<QVariant>& value) {
    const bool reduce = value && value->metaType() == QMetaType::fromType<bool>() &&
                        !value->toBool();
    if (m_reduceMotion == reduce) return;
    m_reduceMotion = reduce;
    Q_EMIT reduceMotionChanged();
}

void Motion::watchPortal() {
    // A second call would otherwise add another PortalSettings and handle each change twice.
    if (m_portal) return;
    m_portal = new PortalSettings(this);
    connect(m_portal, &PortalSettings::settingChanged, this,
            [this](const QString& nameSpace, const QString& key, const QVariant& value) {
                if (nameSpace == interfaceNamespace && key == enableAnimationsKey) {
                    applyEnableAnimations(value);
                }
            });
    // The signal tells of changes only, so the starting value has to be read as well.
    m_portal->read(interfaceNamespace, enableAnimationsKey,
                   [this](std::optional<QVariant> value) { applyEnableAnimations(value); });
}

}  // namespace tessora::platform
