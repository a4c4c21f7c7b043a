/*
 * Thins out a stream of received-byte counts before it reaches the host. Both methods decide under
 * m_lock and call m_report after releasing it, so a callback that calls back in does not deadlock.
 */
#include "NorvUpdateKit/DownloadProgressWatcher.h"

#include <algorithm>

#include "base/HostClock.h"

namespace tessora::update {

namespace {
constexpr double reportSpacing = 0.2;
}

DownloadProgressWatcher::DownloadProgressWatcher(std::int64_t total, StageReport report,
                                                 SelfUpdater::Clock clock)
    : m_total(total), m_report(std::move(report)), m_clock(std::move(clock)) {}

void DownloadProgressWatcher::observe(std::int64_t received) {
    const double now = m_clock ? m_clock() : base::HostClock::monotonicSeconds();
    {
        const std::lock_guard lock(m_lock);
        // After a report at 10.0, a count at 10.1 is dropped and one at 10.25 passes.
        if (m_finished || now - m_lastAt < reportSpacing) {
            return;
        }
        m_lastAt = now;
    }
    if (m_report) {
        m_report(SelfUpdateStage::downloading(std::min(received, m_total), m_total));
    }
}

void DownloadProgressWatcher::finish() {
    {
        const std::lock_guard lock(m_lock);
        if (m_finished) {
            return;
        }
        // Set before reporting, so of two concurrent calls only one reports.
        m_finished = true;
    }
    if (m_report) {
        m_report(SelfUpdateStage::downloading(m_total, m_total));
    }
}

}  // namespace tessora::update
