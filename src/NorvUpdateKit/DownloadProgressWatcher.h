#pragma once
// Forwards a download's received-byte counts to the host as `downloading` stages, at most one
// every 0.2 s of the injected monotonic clock, then once the whole size when finished. The
// self-updater feeds it from the HTTP client's progress callback. Thread: any; the callback is
// never called while the lock is held, and nothing is forwarded after finish().

#include <cstdint>
#include <functional>
#include <mutex>

#include "NorvUpdateKit/SelfUpdater.h"

namespace tessora::update {

class DownloadProgressWatcher {
public:
    // `clock` gives monotonic seconds; `total` is the token's size.
    DownloadProgressWatcher(std::int64_t total, StageReport report, SelfUpdater::Clock clock);
    DownloadProgressWatcher(const DownloadProgressWatcher&) = delete;
    DownloadProgressWatcher& operator=(const DownloadProgressWatcher&) = delete;

    // A new received count: reported as min(received, total) of total when 0.2 s have passed
    // since the last report (the first report counts from clock 0).
    void observe(std::int64_t received);
    // Reports total of total once; later calls and observations do nothing.
    void finish();

private:
    const std::int64_t m_total;
    const StageReport m_report;
    const SelfUpdater::Clock m_clock;
    std::mutex m_lock;
    double m_lastAt = 0;    // guarded by m_lock
    bool m_finished = false;  // guarded by m_lock
};

}  // namespace tessora::update
