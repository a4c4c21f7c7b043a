/*
 * Maps a control size to its text size and height, and tells bound controls when the size changes.
 */
#include "platform/ui/ControlSize.h"

namespace tessora::platform {

ControlSize::Metrics ControlSize::metrics(Size size) {
    switch (size) {
    case Small: return {.textSize = 11, .height = 20};
    case Mini: return {.textSize = 9, .height = 16};
    // Regular shares the return below with any value outside the enum.
    case Regular: break;
    }
    return {.textSize = 13, .height = 24};
}

ControlSizeAttached* ControlSize::qmlAttachedProperties(QObject* object) {
    return new ControlSizeAttached(object);
}

void ControlSizeAttached::setSize(ControlSize::Size size) {
    if (m_size == size) return;
    m_size = size;
    // One signal serves all three properties, as textSize and height are worked out from m_size on
    // each read.
    Q_EMIT sizeChanged();
}

}  // namespace tessora::platform
