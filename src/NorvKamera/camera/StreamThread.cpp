/*
 * Runs a frame loop on its own queue and paces it through two flags, stop and taken, under one
 * mutex and condition variable. The loop sleeps or waits on them, and a stop request ends either
 * wait early.
 */
#include "NorvKamera/camera/StreamThread.h"

#include <chrono>

namespace tessora {

void StreamThread::start(std::function<void()> loop) {
    // An earlier loop must be joined before the flags are reset, or it could miss its stop
    // request.
    stop();
    {
        std::lock_guard lock(m_signal->sperre);
        m_signal->stop = false;
        // A frame the previous run never got back must not block the first wait.
        m_signal->taken = true;
    }
    m_queue = std::make_unique<base::SerialQueue>("software.ombrelon.tessora.capture");
    m_queue->post(std::move(loop));
}

void StreamThread::stop() {
    if (!m_queue) return;
    {
        std::lock_guard lock(m_signal->sperre);
        m_signal->stop = true;
    }
    m_signal->changed.notify_all();
    // Comes after the flag and the wake-up, and outside the lock: the join waits for the loop,
    // which needs the lock to see the stop.
    m_queue.reset();
}

bool StreamThread::stopping() const {
    std::lock_guard lock(m_signal->sperre);
    return m_signal->stop;
}

bool StreamThread::sleepUntil(double monotonicSeconds) {
    // steady_clock is CLOCK_MONOTONIC on Linux, the clock every media time here is on
    const auto deadline = std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(monotonicSeconds)));
    std::unique_lock lock(m_signal->sperre);
    // A deadline already past returns at once.
    m_signal->changed.wait_until(lock, deadline, [&] { return m_signal->stop; });
    return !m_signal->stop;
}

bool StreamThread::waitUntilTaken() {
    std::unique_lock lock(m_signal->sperre);
    m_signal->changed.wait(lock, [&] { return m_signal->stop || m_signal->taken; });
    return !m_signal->stop;
}

std::function<void()> StreamThread::handOut() {
    {
        std::lock_guard lock(m_signal->sperre);
        m_signal->taken = false;
    }
    // Holds the signal itself, not this object, so it may outlive it.
    return [signal = m_signal] {
        {
            std::lock_guard lock(signal->sperre);
            signal->taken = true;
        }
        signal->changed.notify_all();
    };
}

}  // namespace tessora
