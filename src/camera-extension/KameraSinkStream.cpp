/*
 * Pulls frames from one admitted client in a chain: pull() arms a wait, offer() or the time-out
 * ends it, and finish() relays the frame, gives back the slot and pulls again. The chain carries
 * the generation it began with and breaks off once start, stop or the loss of the client has
 * raised it. admit() must come before start(), since a start without a client pulls nothing.
 */
#include "camera-extension/KameraSinkStream.h"

#include <utility>

#include "base/Log.h"

namespace tessora::camera {

namespace {
constexpr base::Log log{"software.ombrelon.tessora.extension", "provider"};
}  // namespace

// The picture borrows the slot's memory, so it must be used before the slot is released.
BgraFrame SinkFrame::picture() const {
    if (!slots) {
        return {};
    }
    return {slots->slot(message.slot), message.width, message.height, slots->layout().stride};
}

KameraSinkStream::KameraSinkStream(DeviceLoop& loop, std::function<void(const BgraFrame&)> onSample,
                                   std::function<void(ClientId, int)> onRelease,
                                   SinkPullTiming timing)
    : m_loop(loop),
      m_onSample(std::move(onSample)),
      m_onRelease(std::move(onRelease)),
      m_timing(timing) {}

KameraSinkStream::~KameraSinkStream() {
    // Stale waits too: their timers hold this stream.
    for (const auto& armed : m_armed) {
        m_loop.cancelTimer(armed.second);
    }
}

void KameraSinkStream::admit(ClientId client) {
    m_client = client;
}

void KameraSinkStream::start() {
    m_running = true;
    ++m_generation;
    if (m_client) {
        pull(m_generation);
    }
}

// The open wait stays armed; whatever ends it finds the older generation in finish().
void KameraSinkStream::stop() {
    m_running = false;
    ++m_generation;
}

void KameraSinkStream::clientLost(ClientId client) {
    if (m_client != client) {
        return;
    }
    m_client.reset();
    m_running = false;
    ++m_generation;
}

void KameraSinkStream::offer(ClientId from, const SinkFrame& frame) {
    if (m_wait && m_client == from) {
        // Taken out before finish(), because finish() may pull again and store the next wait in
        // m_wait.
        const Wait wait = *std::exchange(m_wait, std::nullopt);
        m_loop.cancelTimer(wait.timer);
        m_armed.erase(wait.serial);
        finish(wait.generation, &frame, from);
        return;
    }
    if (m_onRelease) {
        m_onRelease(from, frame.message.slot);
    }
}

void KameraSinkStream::pull(std::int64_t generation) {
    if (!m_running || generation != m_generation) {
        return;
    }
    // With the default timing, misses 0 to 20 wait 5 ms each, so 21 short waits pass, about 105
    // ms, before the 50 ms ones. Only a frame resets the count; start and stop do not.
    const std::uint64_t waitNs =
        m_idleMisses > m_timing.missesBeforeSlowing ? m_timing.slowWaitNs : m_timing.waitNs;
    const std::uint64_t serial = ++m_waitSerial;
    // A wait left by an older generation is not cancelled: its time-out finds it stale.
    const DeviceLoop::Handle timer = m_loop.addTimer(
        waitNs, 0, [this, serial, generation] { waitTimedOut(serial, generation); });
    m_armed.emplace(serial, timer);
    m_wait = Wait{generation, serial, timer};
}

void KameraSinkStream::waitTimedOut(std::uint64_t serial, std::int64_t generation) {
    m_armed.erase(serial);
    // An outdated wait can time out after a newer one was stored, which must stay; the serial
    // tells them apart.
    if (m_wait && m_wait->serial == serial) {
        m_wait.reset();
    }
    finish(generation, nullptr, 0);
}

void KameraSinkStream::finish(std::int64_t generation, const SinkFrame* frame, ClientId from) {
    // The chain ends here, but a frame's slot still goes back, or its sender would be short of
    // one.
    if (generation != m_generation) {
        if (frame != nullptr && m_onRelease) {
            m_onRelease(from, frame->message.slot);
        }
        return;
    }
    if (frame != nullptr) {
        m_idleMisses = 0;
        // Relay first, then release: after the release the client may write into the slot again.
        if (m_onSample) {
            m_onSample(frame->picture());
        }
        if (m_onRelease) {
            m_onRelease(from, frame->message.slot);
        }
        // If the relay stopped the stream, pull() sees the changed generation and returns.
        pull(generation);
        return;
    }
    // The count passes this value once in each run of misses, so the line is not repeated while
    // the app stays silent.
    if (m_idleMisses == m_timing.missesBeforeSlowing) {
        log.notice("Senke: 20-mal kein Bild von der App, frage seltener");
    }
    ++m_idleMisses;
    pull(generation);
}

}  // namespace tessora::camera
