// The PipeWire capture of a system-audio tap: one input stream that records the monitor of the
// tap's private sink, on a thread loop and a daemon connection of its own, so that it neither
// waits for nor holds up the graph mirror's connection. The real-time callback only dequeues,
// hands the buffer's first plane to the Verarbeiter and queues it back.
// Thread: verbinde, warteAufFormat, setzeVerarbeiter, warteAufLauf and trenne on the caller's
// (the system-audio queue); the events on the thread loop "software.ombrelon.tessora.systemton.tap";
// process on the stream's real-time thread.

#include "NorvKamera/speech/SystemtonAufnahme.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <optional>
#include <vector>

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include "platform/pipewire/PipeWireInit.h"
#include "platform/pipewire/RealTimeStream.h"

namespace tessora {

namespace {

constexpr char schleifenName[] = "software.ombrelon.tessora.systemton.tap";
constexpr char knotenName[] = "tessora.systemton.aufnahme";
constexpr std::uint32_t kanaele = 2;
constexpr std::uint32_t rate = 48000;

// Bits per sample of a raw format (the significant ones: 24 for 24 bits in 32); 0 when unknown.
std::uint32_t bitsVon(std::uint32_t format) {
    switch (format) {
    case SPA_AUDIO_FORMAT_S8:
    case SPA_AUDIO_FORMAT_U8:
    case SPA_AUDIO_FORMAT_U8P:
    case SPA_AUDIO_FORMAT_S8P:
    case SPA_AUDIO_FORMAT_ULAW:
    case SPA_AUDIO_FORMAT_ALAW: return 8;
    case SPA_AUDIO_FORMAT_S16_LE:
    case SPA_AUDIO_FORMAT_S16_BE:
    case SPA_AUDIO_FORMAT_U16_LE:
    case SPA_AUDIO_FORMAT_U16_BE:
    case SPA_AUDIO_FORMAT_S16P: return 16;
    case SPA_AUDIO_FORMAT_S18_LE:
    case SPA_AUDIO_FORMAT_S18_BE:
    case SPA_AUDIO_FORMAT_U18_LE:
    case SPA_AUDIO_FORMAT_U18_BE: return 18;
    case SPA_AUDIO_FORMAT_S20_LE:
    case SPA_AUDIO_FORMAT_S20_BE:
    case SPA_AUDIO_FORMAT_U20_LE:
    case SPA_AUDIO_FORMAT_U20_BE: return 20;
    case SPA_AUDIO_FORMAT_S24_32_LE:
    case SPA_AUDIO_FORMAT_S24_32_BE:
    case SPA_AUDIO_FORMAT_U24_32_LE:
    case SPA_AUDIO_FORMAT_U24_32_BE:
    case SPA_AUDIO_FORMAT_S24_LE:
    case SPA_AUDIO_FORMAT_S24_BE:
    case SPA_AUDIO_FORMAT_U24_LE:
    case SPA_AUDIO_FORMAT_U24_BE:
    case SPA_AUDIO_FORMAT_S24_32P:
    case SPA_AUDIO_FORMAT_S24P: return 24;
    case SPA_AUDIO_FORMAT_S32_LE:
    case SPA_AUDIO_FORMAT_S32_BE:
    case SPA_AUDIO_FORMAT_U32_LE:
    case SPA_AUDIO_FORMAT_U32_BE:
    case SPA_AUDIO_FORMAT_S32P:
    case SPA_AUDIO_FORMAT_F32_LE:
    case SPA_AUDIO_FORMAT_F32_BE:
    case SPA_AUDIO_FORMAT_F32P: return 32;
    case SPA_AUDIO_FORMAT_F64_LE:
    case SPA_AUDIO_FORMAT_F64_BE:
    case SPA_AUDIO_FORMAT_F64P: return 64;
    default: return 0;
    }
}

bool gleitkommaFormat(std::uint32_t format) {
    switch (format) {
    case SPA_AUDIO_FORMAT_F32_LE:
    case SPA_AUDIO_FORMAT_F32_BE:
    case SPA_AUDIO_FORMAT_F32P:
    case SPA_AUDIO_FORMAT_F64_LE:
    case SPA_AUDIO_FORMAT_F64_BE:
    case SPA_AUDIO_FORMAT_F64P: return true;
    default: return false;
    }
}

class PipeWireAufnahme final : public SystemtonAufnahme {
public:
    ~PipeWireAufnahme() override { trenne(); }

    int verbinde(const std::string& senke) override {
        trenne();
        platform::initPipeWire();
        m_loop = pw_thread_loop_new(schleifenName, nullptr);
        if (m_loop == nullptr) return -errno;
        if (const int rc = pw_thread_loop_start(m_loop); rc < 0) {
            pw_thread_loop_destroy(m_loop);
            m_loop = nullptr;
            return rc;
        }
        pw_thread_loop_lock(m_loop);
        const int rc = verbindeGesperrt(senke);
        pw_thread_loop_unlock(m_loop);
        return rc;
    }

    base::Expected<Format, int> warteAufFormat(double sekunden) override {
        if (m_loop == nullptr) return base::unexpected(-ENOTCONN);
        pw_thread_loop_lock(m_loop);
        const int rc = warte(sekunden, [this] { return m_format.has_value(); });
        const std::optional<Format> format = m_format;
        pw_thread_loop_unlock(m_loop);
        if (rc < 0) return base::unexpected(rc);
        return *format;
    }

    void setzeVerarbeiter(std::shared_ptr<SystemtonQuelle::Verarbeiter> verarbeiter) override {
        // A callback may still be inside the one it replaces: every one stays alive until trenne.
        if (verarbeiter) m_halter.push_back(verarbeiter);
        m_verarbeiter.store(verarbeiter.get(), std::memory_order_release);
    }

    int warteAufLauf(double sekunden) override {
        if (m_loop == nullptr) return -ENOTCONN;
        pw_thread_loop_lock(m_loop);
        const int rc = warte(sekunden, [this] { return m_zustand == PW_STREAM_STATE_STREAMING; });
        pw_thread_loop_unlock(m_loop);
        return rc;
    }

    void trenne() override {
        if (m_loop != nullptr) {
            pw_thread_loop_lock(m_loop);
            if (m_stream != nullptr) {
                spa_hook_remove(&m_streamHorcher);
                pw_stream_disconnect(m_stream);
                pw_stream_destroy(m_stream);
                m_stream = nullptr;
            }
            if (m_core != nullptr) {
                spa_hook_remove(&m_coreHorcher);
                pw_core_disconnect(m_core);
                m_core = nullptr;
            }
            pw_thread_loop_unlock(m_loop);
            pw_thread_loop_stop(m_loop);
            // Destroying the context stops its data loop: no callback runs after this.
            if (m_context != nullptr) pw_context_destroy(m_context);
            m_context = nullptr;
            pw_thread_loop_destroy(m_loop);
            m_loop = nullptr;
        }
        m_verarbeiter.store(nullptr, std::memory_order_release);
        m_halter.clear();
        m_format.reset();
        m_zustand = PW_STREAM_STATE_UNCONNECTED;
        m_fehler = 0;
        m_kanaele.store(kanaele, std::memory_order_relaxed);
    }

private:
    // Under the loop's lock.
    int verbindeGesperrt(const std::string& senke) {
        // Real-time, so the meeting's sound keeps coming on a busy machine.
        m_context =
            pw_context_new(pw_thread_loop_get_loop(m_loop), platform::realTimeContextProperties(), 0);
        if (m_context == nullptr) return -errno;
        m_core = pw_context_connect(m_context, nullptr, 0);
        if (m_core == nullptr) return -errno;
        pw_core_add_listener(m_core, &m_coreHorcher, &coreEreignisse, this);

        pw_properties* props = pw_properties_new(
            PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_NODE_NAME,
            knotenName, PW_KEY_TARGET_OBJECT, senke.c_str(), PW_KEY_STREAM_CAPTURE_SINK, "true",
            // Else a vanished sink would move us to the default output's monitor.
            PW_KEY_NODE_DONT_RECONNECT, "true", "tessora.intern", "true", nullptr);
        if (props == nullptr) return -errno;
        // Takes the properties, also when it fails.
        m_stream = pw_stream_new(m_core, "Tessora Systemton", props);
        if (m_stream == nullptr) return -errno;
        pw_stream_add_listener(m_stream, &m_streamHorcher, &streamEreignisse, this);

        std::array<std::uint8_t, 1024> platz{};
        spa_pod_builder builder{};
        spa_pod_builder_init(&builder, platz.data(), platz.size());
        spa_audio_info_raw info{};
        info.format = SPA_AUDIO_FORMAT_F32;
        info.rate = rate;
        info.channels = kanaele;
        info.position[0] = SPA_AUDIO_CHANNEL_FL;
        info.position[1] = SPA_AUDIO_CHANNEL_FR;
        const spa_pod* params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
        return pw_stream_connect(m_stream, PW_DIRECTION_INPUT, PW_ID_ANY,
                                 pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT |
                                                 PW_STREAM_FLAG_MAP_BUFFERS |
                                                 PW_STREAM_FLAG_RT_PROCESS),
                                 params, 1);
    }

    // Under the loop's lock: waits until `fertig` holds (0), the stream failed (its error) or
    // the time is up (-ETIMEDOUT).
    template <class Bedingung>
    int warte(double sekunden, Bedingung fertig) {
        timespec bis{};
        pw_thread_loop_get_time(m_loop, &bis,
                                static_cast<std::int64_t>(std::max(sekunden, 0.0) * 1e9));
        while (true) {
            if (m_fehler < 0) return m_fehler;
            if (fertig()) return 0;
            if (pw_thread_loop_timed_wait_full(m_loop, &bis) != 0) {
                if (m_fehler < 0) return m_fehler;
                return fertig() ? 0 : -ETIMEDOUT;
            }
        }
    }

    static void beiZustand(void* data, pw_stream_state alt, pw_stream_state zustand,
                           const char* /*fehler*/) noexcept {
        auto* self = static_cast<PipeWireAufnahme*>(data);
        self->m_zustand = zustand;
        // An error, or the session manager dropping the stream (a target that is not there,
        // with no reconnect): either way it will not stream.
        if (zustand == PW_STREAM_STATE_ERROR ||
            (zustand == PW_STREAM_STATE_UNCONNECTED && alt != PW_STREAM_STATE_UNCONNECTED)) {
            if (self->m_fehler == 0) self->m_fehler = zustand == PW_STREAM_STATE_ERROR ? -EIO : -ENOENT;
        }
        pw_thread_loop_signal(self->m_loop, false);
    }

    static void beiParameter(void* data, std::uint32_t id, const spa_pod* param) noexcept {
        auto* self = static_cast<PipeWireAufnahme*>(data);
        if (id != SPA_PARAM_Format || param == nullptr) return;
        std::uint32_t medienTyp = 0;
        std::uint32_t medienUntertyp = 0;
        if (spa_format_parse(param, &medienTyp, &medienUntertyp) < 0 ||
            medienTyp != SPA_MEDIA_TYPE_audio || medienUntertyp != SPA_MEDIA_SUBTYPE_raw)
            return;
        spa_audio_info_raw info{};
        if (spa_format_audio_raw_parse(param, &info) < 0) return;
        self->m_format = Format{info.format, bitsVon(info.format), gleitkommaFormat(info.format),
                                info.rate, info.channels};
        self->m_kanaele.store(std::max<std::uint32_t>(info.channels, 1), std::memory_order_relaxed);
        pw_thread_loop_signal(self->m_loop, false);
    }

    // The stream's real-time thread: dequeue, hand over, queue; nothing else.
    static void beiDaten(void* data) noexcept {
        auto* self = static_cast<PipeWireAufnahme*>(data);
        pw_buffer* buffer = pw_stream_dequeue_buffer(self->m_stream);
        if (buffer == nullptr) return;
        SystemtonQuelle::Verarbeiter* verarbeiter =
            self->m_verarbeiter.load(std::memory_order_acquire);
        const spa_buffer* spa = buffer->buffer;
        if (verarbeiter != nullptr && spa->n_datas >= 1 && spa->datas[0].data != nullptr &&
            spa->datas[0].chunk != nullptr) {
            const spa_data& ebene = spa->datas[0];
            const std::uint32_t versatz = std::min(ebene.chunk->offset, ebene.maxsize);
            const std::uint32_t groesse = std::min(ebene.chunk->size, ebene.maxsize - versatz);
            const SystemtonQuelle::Verarbeiter::Puffer puffer{
                static_cast<const std::uint8_t*>(ebene.data) + versatz, groesse,
                self->m_kanaele.load(std::memory_order_relaxed)};
            verarbeiter->verarbeite(&puffer, 1);
        }
        pw_stream_queue_buffer(self->m_stream, buffer);
    }

    static void beiCoreFehler(void* data, std::uint32_t id, int /*seq*/, int res,
                              const char* /*message*/) noexcept {
        auto* self = static_cast<PipeWireAufnahme*>(data);
        // Only the connection itself failing ends the capture; the stream reports its own.
        if (id != PW_ID_CORE) return;
        if (self->m_fehler == 0) self->m_fehler = res < 0 ? res : -EIO;
        pw_thread_loop_signal(self->m_loop, false);
    }

    static constexpr pw_stream_events streamEreignisse = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = beiZustand;
        e.param_changed = beiParameter;
        e.process = beiDaten;
        return e;
    }();

    static constexpr pw_core_events coreEreignisse = [] {
        pw_core_events e{};
        e.version = PW_VERSION_CORE_EVENTS;
        e.error = beiCoreFehler;
        return e;
    }();

    pw_thread_loop* m_loop = nullptr;
    pw_context* m_context = nullptr;
    pw_core* m_core = nullptr;
    pw_stream* m_stream = nullptr;
    spa_hook m_coreHorcher{};
    spa_hook m_streamHorcher{};

    // The loop thread's, read by the waits under the loop's lock.
    pw_stream_state m_zustand = PW_STREAM_STATE_UNCONNECTED;
    std::optional<Format> m_format;
    int m_fehler = 0;

    // Read by the real-time thread.
    std::atomic<SystemtonQuelle::Verarbeiter*> m_verarbeiter{nullptr};
    std::atomic<std::uint32_t> m_kanaele{kanaele};
    // The caller's: keeps every Verarbeiter the callback may use alive until trenne.
    std::vector<std::shared_ptr<SystemtonQuelle::Verarbeiter>> m_halter;
};

}  // namespace

std::unique_ptr<SystemtonAufnahme> SystemtonAufnahme::pipeWire() {
    return std::make_unique<PipeWireAufnahme>();
}

}  // namespace tessora
