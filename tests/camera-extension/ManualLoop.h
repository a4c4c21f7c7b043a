#pragma once
// A device loop that tests run by hand: a fake clock that only advance() moves, timers fired in
// time order on the way, and descriptors polled (without waiting) only by dispatchIo().
// Thread: the test's own; header-only so that every test of the extension can use it.

#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <vector>

#include <poll.h>

#include "camera-extension/DeviceLoop.h"

namespace tessora::camera {

class ManualLoop final : public DeviceLoop {
public:
    // Far from 0, as on a running machine, so "long ago" is a real distance.
    static constexpr std::uint64_t startNs = 1'000'000'000'000;

    std::uint64_t nowNs() const override { return m_now; }

    Handle addTimer(std::uint64_t delayNs, std::uint64_t intervalNs,
                    std::function<void()> fire) override {
        const Handle handle = m_next++;
        m_timers[handle] = Timer{m_now + delayNs, intervalNs, std::move(fire)};
        return handle;
    }
    void cancelTimer(Handle timer) override { m_timers.erase(timer); }

    Handle addIo(int fd, std::function<void(std::uint32_t)> onEvent) override {
        const Handle handle = m_next++;
        m_ios[handle] = Io{fd, std::move(onEvent)};
        return handle;
    }
    void removeIo(Handle io) override { m_ios.erase(io); }

    // Moves the clock forward, firing every timer due on the way at its own time, earliest
    // first (ties in the order they were added).
    void advance(std::uint64_t ns) {
        const std::uint64_t until = m_now + ns;
        for (;;) {
            auto due = m_timers.end();
            for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
                if (it->second.dueNs <= until && (due == m_timers.end() ||
                                                  it->second.dueNs < due->second.dueNs)) {
                    due = it;
                }
            }
            if (due == m_timers.end()) {
                break;
            }
            m_now = due->second.dueNs;
            const std::function<void()> fire = due->second.fire;  // it may cancel itself
            if (due->second.intervalNs == 0) {
                m_timers.erase(due);
            } else {
                due->second.dueNs += due->second.intervalNs;
            }
            fire();
        }
        m_now = until;
    }
    void runDue() { advance(0); }

    // Calls the handler of every watched descriptor that poll(2) finds ready, again and again
    // until none is ready; returns the number of calls. Bounded, so a handler that ignores its
    // events cannot hang a test.
    int dispatchIo(int rounds = 1000) {
        int calls = 0;
        for (int round = 0; round < rounds; ++round) {
            std::vector<pollfd> fds;
            std::vector<Handle> handles;
            for (const auto& [handle, io] : m_ios) {
                fds.push_back({io.fd, POLLIN, 0});
                handles.push_back(handle);
            }
            if (fds.empty() || ::poll(fds.data(), fds.size(), 0) <= 0) {
                break;
            }
            for (std::size_t i = 0; i < fds.size(); ++i) {
                const auto io = m_ios.find(handles[i]);
                if (fds[i].revents != 0 && io != m_ios.end()) {
                    const auto onEvent = io->second.onEvent;
                    ++calls;
                    onEvent(static_cast<std::uint32_t>(fds[i].revents));
                }
            }
        }
        return calls;
    }

    std::size_t timerCount() const { return m_timers.size(); }
    std::size_t ioCount() const { return m_ios.size(); }
    // The repeat interval of each repeating timer, in the order they were added.
    std::vector<std::uint64_t> intervals() const {
        std::vector<std::uint64_t> result;
        for (const auto& entry : m_timers) {
            if (entry.second.intervalNs != 0) {
                result.push_back(entry.second.intervalNs);
            }
        }
        return result;
    }

private:
    struct Timer {
        std::uint64_t dueNs = 0;
        std::uint64_t intervalNs = 0;
        std::function<void()> fire;
    };
    struct Io {
        int fd = -1;
        std::function<void(std::uint32_t)> onEvent;
    };

    std::uint64_t m_now = startNs;
    Handle m_next = 1;
    std::map<Handle, Timer> m_timers;
    std::map<Handle, Io> m_ios;
};

}  // namespace tessora::camera
