#include "platform/ui/FrozenAnimationDriver.h"

#include <algorithm>

namespace tessora::platform {

FrozenAnimationDriver::FrozenAnimationDriver(QObject* parent) : QAnimationDriver(parent) {}

FrozenAnimationDriver::~FrozenAnimationDriver() {
    if (isRunning()) uninstall();
}

void FrozenAnimationDriver::advance(int milliseconds) {
    // frame by frame, so chained and sequential animations see the steps a display would give
    while (milliseconds > 0) {
        const int step = std::min(milliseconds, frameMilliseconds);
        m_elapsed += step;
        milliseconds -= step;
        QAnimationDriver::advance();
    }
}

}  // namespace tessora::platform
