#include "NorvDesign/Norv.h"

#include <QtQml/qqml.h>

#include "NorvDesign/NorvColors.h"

namespace tessora {

NorvAttached* Norv::qmlAttachedProperties(QObject* object) { return new NorvAttached(object); }

NorvAttached::NorvAttached(QObject* attachee) : QObject(attachee) {
    // The platform's attached appearance already follows the item from window to window; share
    // the item's one when QML knows the type, else keep a follower of our own.
    auto* appearance = qobject_cast<platform::AppearanceAttached*>(
        qmlAttachedPropertiesObject<platform::Appearance>(attachee, true));
    if (!appearance) appearance = new platform::AppearanceAttached(attachee);
    m_colors = new NorvColors(appearance->state(), this);
    connect(appearance, &platform::AppearanceAttached::stateChanged, m_colors,
            [colors = m_colors, appearance] { colors->setState(appearance->state()); });
}

}  // namespace tessora
