/*
 * Builds a PipeWire stream from the bottom up (context, core, stream, listener) and takes it down
 * in reverse, since each object rests on the one before it. destroy() skips whatever is null, so
 * create() uses it both to clear a former stream and to unwind a half-made one.
 */
#include "platform/pipewire/RealTimeStream.h"

#include <cerrno>

#include <pipewire/pipewire.h>

#include "platform/pipewire/PipeWireInit.h"

namespace tessora::platform {

pw_properties* realTimeContextProperties() {
    return pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr);
}

RealTimeStream::~RealTimeStream() { destroy(); }

pw_stream* RealTimeStream::create(pw_loop* loop, const char* name, pw_properties* props,
                                  const pw_stream_events* events, void* data) {
    destroy();
    initPipeWire();
    m_context = pw_context_new(loop, realTimeContextProperties(), 0);
    if (m_context == nullptr) {
        pw_properties_free(props);
        return nullptr;
    }
    m_core = pw_context_connect(m_context, nullptr, 0);
    if (m_core == nullptr) {
        // Kept aside because the clean-up calls may overwrite errno, where the caller looks for
        // the cause.
        const int error = errno;
        pw_properties_free(props);
        destroy();
        errno = error;
        return nullptr;
    }
    // pw_stream_new takes over props even when it fails, so they must not be freed after this
    // call.
    m_stream = pw_stream_new(m_core, name, props);
    if (m_stream == nullptr) {
        const int error = errno;
        destroy();
        errno = error;
        return nullptr;
    }
    pw_stream_add_listener(m_stream, &m_listener, events, data);
    return m_stream;
}

void RealTimeStream::destroy() {
    if (m_stream != nullptr) {
        // The hook goes first, so disconnecting and destroying the stream no longer reach the
        // owner's events.
        spa_hook_remove(&m_listener);
        pw_stream_disconnect(m_stream);
        pw_stream_destroy(m_stream);
        m_stream = nullptr;
    }
    if (m_core != nullptr) {
        pw_core_disconnect(m_core);
        m_core = nullptr;
    }
    if (m_context != nullptr) {
        pw_context_destroy(m_context);
        m_context = nullptr;
    }
}

}  // namespace tessora::platform
