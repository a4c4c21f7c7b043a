#pragma once
// A stream whose process callback must keep pace with the graph (the microphone's capture, a
// voice played out): its context reads client-rt.conf, which loads PipeWire's real-time module,
// so the context's data thread runs at the real-time priority the system grants (directly or
// through RTKit) instead of competing with every other busy program. pw_stream_new_simple's
// context reads client.conf, which has no such module.
// Thread: the owner of `loop`: create() with the loop's lock held where the loop runs, destroy()
// once the loop is stopped (disconnect the stream under the lock first, which ends its callbacks).

#include <spa/utils/hook.h>

struct pw_context;
struct pw_core;
struct pw_loop;
struct pw_properties;
struct pw_stream;
struct pw_stream_events;

namespace tessora::platform {

// The properties of such a context, for owners that make theirs themselves (pw_context_new
// takes them).
pw_properties* realTimeContextProperties();

class RealTimeStream {
public:
    RealTimeStream() = default;
    RealTimeStream(const RealTimeStream&) = delete;
    RealTimeStream& operator=(const RealTimeStream&) = delete;
    // Destroys what is left; the loop must be stopped by then.
    ~RealTimeStream();

    // Takes `props`, also when it fails, and calls `events` with `data`; null (errno set) when
    // no stream could be made.
    pw_stream* create(pw_loop* loop, const char* name, pw_properties* props,
                      const pw_stream_events* events, void* data);
    pw_stream* stream() const { return m_stream; }
    // Disconnects and destroys the stream, then its core and context.
    void destroy();

private:
    pw_context* m_context = nullptr;
    pw_core* m_core = nullptr;
    pw_stream* m_stream = nullptr;
    spa_hook m_listener{};
};

}  // namespace tessora::platform
