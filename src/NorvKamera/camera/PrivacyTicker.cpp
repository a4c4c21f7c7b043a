#include "NorvKamera/camera/PrivacyTicker.h"

#include <algorithm>
#include <utility>

namespace tessora {

void PrivacyTicker::start(std::int64_t framesPerSecond, std::function<void()> onTick) {
    if (m_timer)
        return;
    const double interval = 1.0 / static_cast<double>(std::max<std::int64_t>(framesPerSecond, 1));
    m_timer = std::make_unique<base::Timer>(m_queue, base::Timer::Params{.interval = interval},
                                            onTick);
    m_timer->start();
    // The timer's first beat is one interval away; the first picture goes out now.
    m_queue.post(std::move(onTick));
}

void PrivacyTicker::stop() { m_timer.reset(); }

}  // namespace tessora
