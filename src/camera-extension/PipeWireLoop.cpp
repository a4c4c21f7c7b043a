/*
 * Maps timers, file descriptors and two signals onto one PipeWire main loop and holds the
 * connection that runs on it. Each timer or watch is a heap entry in m_sources under a handle, and
 * its address is the data pointer PipeWire hands back to onTimer() or onIo(), which go through
 * dispatch() to the callback. release() removes the PipeWire source at once but parks the entry in
 * m_released while a callback runs; collectReleased() frees it when the outermost dispatch() ends.
 */
#include "camera-extension/PipeWireLoop.h"

#include <cerrno>
#include <csignal>
#include <ctime>

#include <pthread.h>
#include <sys/epoll.h>

#include <pipewire/pipewire.h>
#include <spa/utils/result.h>

#include "base/Log.h"

namespace tessora::camera {

namespace {

constexpr base::Log log{"software.ombrelon.tessora.extension", "provider"};
constexpr std::uint64_t nsPerSecond = 1'000'000'000;

// Splits nanoseconds into whole seconds and the rest: 1,500,000,000 becomes 1 s and 500,000,000
// ns.
timespec toTimespec(std::uint64_t ns) {
    return {static_cast<time_t>(ns / nsPerSecond), static_cast<long>(ns % nsPerSecond)};
}

}  // namespace

std::string describe(PipeWireError error) {
    switch (error) {
    case PipeWireError::noLoop: return "PipeWire-Schleife nicht anlegbar";
    case PipeWireError::noContext: return "PipeWire-Kontext nicht anlegbar";
    case PipeWireError::noConnection: return "keine Verbindung zu PipeWire";
    case PipeWireError::noStream: return "PipeWire-Stream nicht anlegbar";
    }
    // Reached only for a value outside the enumerators; without a default label the compiler can
    // warn when a new enumerator has no text.
    return "unbekannter Fehler";
}

struct PipeWireLoop::Source {
    PipeWireLoop* owner = nullptr;
    Handle handle = 0;
    spa_source* source = nullptr;
    std::function<void()> fire;
    std::function<void(std::uint32_t)> onEvent;
    bool once = false;  // a one-shot timer is given up after it fired
    // Set by release(); dispatch() then ignores an event that still arrives for the parked entry.
    bool released = false;
};

struct PipeWireLoop::CoreListener {
    PipeWireLoop* owner = nullptr;
    spa_hook hook{};
    pw_core_events events{};
};

base::Expected<std::unique_ptr<PipeWireLoop>, PipeWireError> PipeWireLoop::create() {
    pw_init(nullptr, nullptr);
    // Blocked before PipeWire starts its data thread, so the signals reach the loop's signalfd
    // and never kill us from a thread that did not block them.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);

    // From here an early return destroys self, so the destructor has to cope with members that are
    // still null or empty.
    std::unique_ptr<PipeWireLoop> self(new PipeWireLoop());
    self->m_mainLoop = pw_main_loop_new(nullptr);
    if (self->m_mainLoop == nullptr) {
        return base::unexpected(PipeWireError::noLoop);
    }
    for (const int signalNumber : {SIGTERM, SIGINT}) {
        spa_source* source =
            pw_loop_add_signal(self->loop(), signalNumber, &PipeWireLoop::onSignal, self.get());
        if (source == nullptr) {
            return base::unexpected(PipeWireError::noLoop);
        }
        self->m_signals.push_back(source);
    }
    self->m_context = pw_context_new(self->loop(), nullptr, 0);
    if (self->m_context == nullptr) {
        return base::unexpected(PipeWireError::noContext);
    }
    self->m_core = pw_context_connect(self->m_context, nullptr, 0);
    if (self->m_core == nullptr) {
        return base::unexpected(PipeWireError::noConnection);
    }
    auto listener = std::make_unique<CoreListener>();
    listener->owner = self.get();
    listener->events.version = PW_VERSION_CORE_EVENTS;
    listener->events.error = [](void* data, std::uint32_t id, int, int res,
                                const char* message) noexcept {
        // A broken connection is the only error that ends us; others belong to one object.
        if (id == PW_ID_CORE && res == -EPIPE) {
            auto* owner = static_cast<CoreListener*>(data)->owner;
            log.error("PipeWire getrennt: %{public}s", message != nullptr ? message : "");
            // Set before quit(), so connectionLost() is already right when run() returns.
            owner->m_connectionLost = true;
            owner->quit();
        }
    };
    pw_core_add_listener(self->m_core, &listener->hook, &listener->events, listener.get());
    self->m_coreListener = std::move(listener);
    return self;
}

PipeWireLoop::~PipeWireLoop() {
    // Sources, signals and context hang on the main loop and the core on the context, so the main
    // loop goes last. If it was never made, m_sources and m_signals are empty and loop() is not
    // called.
    for (auto& [handle, source] : m_sources) {
        pw_loop_destroy_source(loop(), source->source);
    }
    m_sources.clear();
    m_released.clear();
    if (m_coreListener) {
        spa_hook_remove(&m_coreListener->hook);
    }
    if (m_core != nullptr) {
        pw_core_disconnect(m_core);
    }
    if (m_context != nullptr) {
        pw_context_destroy(m_context);
    }
    for (spa_source* source : m_signals) {
        pw_loop_destroy_source(loop(), source);
    }
    if (m_mainLoop != nullptr) {
        pw_main_loop_destroy(m_mainLoop);
    }
}

pw_loop* PipeWireLoop::loop() const { return pw_main_loop_get_loop(m_mainLoop); }

std::uint64_t PipeWireLoop::nowNs() const {
    timespec now{};
    // The monotonic clock does not jump when the wall clock is set, so differences between two
    // readings stay usable.
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * nsPerSecond +
           static_cast<std::uint64_t>(now.tv_nsec);
}

DeviceLoop::Handle PipeWireLoop::addTimer(std::uint64_t delayNs, std::uint64_t intervalNs,
                                          std::function<void()> fire) {
    auto entry = std::make_unique<Source>();
    entry->owner = this;
    entry->handle = m_nextHandle++;
    entry->fire = std::move(fire);
    entry->once = intervalNs == 0;
    entry->source = pw_loop_add_timer(loop(), &PipeWireLoop::onTimer, entry.get());
    // The entry is in no map yet and is freed on return. 0 can mean failure because m_nextHandle
    // starts at 1.
    if (entry->source == nullptr) {
        log.error("Zeitgeber nicht anlegbar");
        return 0;
    }
    // A zero value would disarm the timer; "now" is the next loop turn.
    timespec value = toTimespec(delayNs == 0 ? 1 : delayNs);
    timespec interval = toTimespec(intervalNs);
    // The closing false makes the first expiry relative to now; a null interval means no repeat.
    pw_loop_update_timer(loop(), entry->source, &value, intervalNs == 0 ? nullptr : &interval,
                         false);
    const Handle handle = entry->handle;
    m_sources.emplace(handle, std::move(entry));
    return handle;
}

void PipeWireLoop::cancelTimer(Handle timer) { release(timer); }

DeviceLoop::Handle PipeWireLoop::addIo(int fd, std::function<void(std::uint32_t events)> onEvent) {
    auto entry = std::make_unique<Source>();
    entry->owner = this;
    entry->handle = m_nextHandle++;
    entry->onEvent = std::move(onEvent);
    // The false after the mask keeps fd open when the source is destroyed: the caller still owns
    // it and has to close it.
    entry->source = pw_loop_add_io(loop(), fd, SPA_IO_IN | SPA_IO_HUP | SPA_IO_ERR | EPOLLPRI,
                                   false, &PipeWireLoop::onIo, entry.get());
    if (entry->source == nullptr) {
        log.error("Beobachtung von fd %d nicht anlegbar", fd);
        return 0;
    }
    const Handle handle = entry->handle;
    m_sources.emplace(handle, std::move(entry));
    return handle;
}

void PipeWireLoop::removeIo(Handle io) { release(io); }

void PipeWireLoop::release(Handle handle) {
    const auto found = m_sources.find(handle);
    // 0, an unknown handle or one already released is ignored, so cancelling twice does no harm.
    if (found == m_sources.end()) {
        return;
    }
    std::unique_ptr<Source> entry = std::move(found->second);
    m_sources.erase(found);
    entry->released = true;
    pw_loop_destroy_source(loop(), entry->source);
    entry->source = nullptr;
    // The entry may hold the very std::function that is executing, and freeing it now would pull
    // the closure from under it. With no callback running, the entry is freed when this function
    // returns.
    if (m_dispatching > 0) {
        m_released.push_back(std::move(entry));
    }
}

void PipeWireLoop::collectReleased() {
    if (m_dispatching == 0) {
        m_released.clear();
    }
}

void PipeWireLoop::dispatch(Source& source, std::uint32_t events) noexcept {
    if (source.released) {
        return;
    }
    // A counter instead of a flag: if a callback leads to another dispatch(), the inner one does
    // not free entries the outer one still uses.
    ++m_dispatching;
    // An exception leaving this noexcept function would end the process, so it is logged and the
    // loop goes on.
    try {
        if (source.fire) {
            source.fire();
        } else if (source.onEvent) {
            source.onEvent(events);
        }
    } catch (...) {
        log.fault("Ausnahme in einem Rückruf der Geräteschleife");
    }
    --m_dispatching;
    // This may free source if the callback released it, so nothing after it may touch source.
    collectReleased();
}

void PipeWireLoop::onTimer(void* data, std::uint64_t) noexcept {
    auto* source = static_cast<Source*>(data);
    PipeWireLoop* owner = source->owner;
    // Copied first, because a callback that cancels its own timer has the entry freed inside
    // dispatch(). The release() below then finds no such handle and does nothing.
    const Handle handle = source->handle;
    const bool once = source->once;
    owner->dispatch(*source, 0);
    if (once) {
        owner->release(handle);
    }
}

void PipeWireLoop::onIo(void* data, int, std::uint32_t mask) noexcept {
    auto* source = static_cast<Source*>(data);
    source->owner->dispatch(*source, mask);
}

void PipeWireLoop::onSignal(void* data, int signalNumber) noexcept {
    log.notice("Signal %d: Ende", signalNumber);
    static_cast<PipeWireLoop*>(data)->quit();
}

void PipeWireLoop::run() { pw_main_loop_run(m_mainLoop); }

void PipeWireLoop::quit() { pw_main_loop_quit(m_mainLoop); }

}  // namespace tessora::camera
