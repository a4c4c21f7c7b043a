/*
 * While no ring is attached, a run only tries to open one; afterwards it compares the input's
 * heartbeat with the one last seen. A fresh heartbeat publishes the device and ends the run, while
 * one that stays old hides it after a few runs' grace. Without a fresh heartbeat the run also
 * opens the name again, in case a new object stands behind it.
 */
#include "microphone-plugin/RingWatch.h"

#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

#include "microphone-plugin/DeviceConstants.h"

namespace tessora::microphone {

namespace {

constexpr std::uint32_t maxStaleTicks = std::numeric_limits<std::uint32_t>::max();

// The name the ring library opens when it is given none.
std::string usersRingName() { return "/qtz.tessora.mic-" + std::to_string(::geteuid()); }

bool isFresh(std::uint64_t heartbeat, std::uint64_t now) {
    return heartbeat != 0 && now - heartbeat < timing::heartbeatFreshNs;
}

}  // namespace

RingWatch::RingWatch(MicrophoneInput& input, std::function<std::uint64_t()> continuousNowNs,
                     std::function<void(bool)> publish)
    : m_input(input), m_continuousNowNs(std::move(continuousNowNs)), m_publish(std::move(publish)) {}

void RingWatch::run() {
    const std::uint64_t now = m_continuousNowNs();
    if (!m_input.attached()) {
        open(now);
        return;
    }
    const std::uint64_t heartbeat = m_input.attachedHeartbeat();
    const bool fresh = isFresh(heartbeat, now);
    if (heartbeat != 0 && heartbeat != m_lastHeartbeat) {
        // The writer moved.
        m_lastHeartbeat = heartbeat;
        m_staleTicks = 0;
        if (fresh) {
            m_publish(true);
            setWriterAlive(true);
            return;
        }
        setWriterAlive(false);
    } else if (heartbeat == 0 && m_lastHeartbeat != 0) {
        // A heartbeat back at 0 means the header was cleared, as the writer's open does with
        // another layout; the grace starts over.
        m_lastHeartbeat = 0;
        m_staleTicks = 0;
        setWriterAlive(false);
    } else {
        // Stale runs without a move see 0, 1, 2 and 3 here and leave the device as it is; the
        // fifth sees 4 and hides it. The count stops at its maximum, since a wrap to 0 would start
        // the grace again.
        const std::uint32_t old = m_staleTicks;
        if (old != maxStaleTicks) ++m_staleTicks;
        // A heartbeat that went old only a few runs ago hides nothing yet.
        if (old == maxStaleTicks || old > 3 || fresh) {
            m_publish(fresh);
            setWriterAlive(fresh);
            if (fresh) return;
        } else {
            setWriterAlive(false);
        }
    }
    checkRecreated();
}

void RingWatch::open(std::uint64_t now) {
    RingMapping mapping;
    const int code = mapping.open(m_ringName);
    if (code == ENOENT) return;
    if (code != 0) {
        // The open is tried again on the next run, so a repeated code is logged once.
        if (code != m_lastOpenError) {
            m_lastOpenError = code;
            driverLog.error("gemeinsamer Speicher nicht lesbar: errno %d", code);
        }
        return;
    }
    const std::uint64_t heartbeat = mapping.heartbeat();
    m_input.attach(std::move(mapping));
    driverLog.notice("gemeinsamer Speicher %{public}s geöffnet (%u Rahmen Ring)",
                     m_ringName.empty() ? usersRingName() : m_ringName,
                     timing::ringFrames);
    // Without this the next run would take the same heartbeat for a move.
    m_lastHeartbeat = heartbeat;
    m_staleTicks = 0;
    if (isFresh(heartbeat, now)) m_publish(true);
}

void RingWatch::setWriterAlive(bool alive) {
    if (m_writerAlive.exchange(alive, std::memory_order_relaxed) == alive) return;
    driverLog.notice("Schreiber %{public}s", alive ? "meldet sich" : "schweigt");
}

void RingWatch::checkRecreated() {
    RingMapping fresh;
    if (fresh.open(m_ringName) != 0) return;
    // The attached mapping is still in place, so the addresses differ even for one object; the
    // heartbeats decide.
    if (fresh.address() != m_input.attachedAddress() &&
        fresh.heartbeat() != m_input.attachedHeartbeat()) {
        RingMapping old = m_input.attach(std::move(fresh));
        old.close();
        driverLog.notice("gemeinsamer Speicher neu angelegt — umgehängt");
    }
}

}  // namespace tessora::microphone
