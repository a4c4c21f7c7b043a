/*
 * Plays the original and the interpreted voice as one mono PipeWire stream. starte builds a
 * PipeWire object with its own loop thread and waits until the stream is accepted; from then on
 * onProcess takes a buffer, works out when it will sound and lets rendere fill it from the two
 * rings. When the stream is lost, onState posts a hop to the main executor, where verbindeNeu
 * replaces the whole PipeWire object. m_gestartet separates a real loss from a deliberate
 * disconnect, so it is cleared before a teardown and set again only after the connection attempt.
 */
#include "NorvKamera/interpreter/HoerAusgabe.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <mutex>
#include <string>
#include <utility>

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include "base/HostClock.h"
#include "platform/pipewire/PipeWireInit.h"
#include "platform/pipewire/RealTimeStream.h"

namespace tessora {

namespace {

// PipeWire takes a stream well within this; longer means the daemon hangs.
constexpr int verbindenFristS = 3;

// Stopping joins the loop thread, so it has to come before the destroy and must not happen with
// the loop locked.
struct LoopLoeschen {
    void operator()(pw_thread_loop* loop) const noexcept {
        pw_thread_loop_stop(loop);
        pw_thread_loop_destroy(loop);
    }
};

}  // namespace

void HoerAusgabe::rendere(const Bindung& bindung, std::span<float* const> puffer, std::int64_t n,
                          double hostZeit) noexcept {
    if (puffer.empty() || puffer[0] == nullptr || n <= 0) {
        return;
    }
    float* const out = puffer[0];
    TonRing& original = bindung.originalRing;
    const std::int64_t wartend = original.available();
    if (bindung.originalHoerbar) {
        // The oldest go: what piled up while nothing played would only delay the meeting.
        if (wartend > bindung.maxRueckstand) {
            // With 7000 samples waiting and a cap of 5760, the oldest 1240 are dropped before the
            // read.
            original.skip(wartend - bindung.maxRueckstand);
        }
        // The ring may hold fewer than n samples; the rest of the buffer is filled with silence,
        // since it could still contain old audio.
        const std::int64_t gelesen = original.read(out, n, 0);
        std::fill(out + gelesen, out + n, 0.0f);
    } else {
        // Drained at the playback pace, so turning the original on later starts from now.
        original.skip(wartend);
        std::fill(out, out + n, 0.0f);
    }
    bindung.mischer.mische(out, bindung.originalHoerbar ? VoiceOverMischer::mitOriginal : 0u, n,
                           bindung.stimmRing, hostZeit);
    // Copied only after mixing, so the other planes carry the voice as well.
    for (std::size_t i = 1; i < puffer.size(); ++i) {
        if (puffer[i] != nullptr) {
            std::copy(out, out + n, puffer[i]);
        }
    }
}

std::optional<double> HoerAusgabe::pufferZeit(std::int64_t nowNs, std::int64_t delay,
                                              std::uint32_t rateNum,
                                              std::uint32_t rateDenom) noexcept {
    if (nowNs == 0 || rateNum == 0 || rateDenom == 0) {
        return std::nullopt;
    }
    // Example: now = 2,000,000,000 ns and a delay of 960 ticks at 1/48000 s give 2.0 + 0.02 = 2.02
    // s.
    return static_cast<double>(nowNs) / 1e9 +
           static_cast<double>(delay) * rateNum / rateDenom;
}

// The PipeWire side of one start: its own loop thread and one stream.
struct HoerAusgabe::PipeWire {
    // Set by verbindeFrisch before verbinde runs, because both the connection and the callbacks go
    // through it.
    HoerAusgabe* ausgabe = nullptr;
    // Declared before the stream's owner: members are destroyed in reverse order, so the loop
    // outlives the stream that runs on it.
    std::unique_ptr<pw_thread_loop, LoopLoeschen> loop;
    // A real-time stream, so the voice keeps its pace on a busy machine.
    platform::RealTimeStream besitzer;
    // Borrowed from besitzer; null until verbindeGesperrt has created the stream, which is how the
    // destructor knows whether there is something to disconnect.
    pw_stream* stream = nullptr;
    // Loop thread writes, the starting thread waits for it under the loop's lock.
    pw_stream_state zustand = PW_STREAM_STATE_UNCONNECTED;
    std::string fehler;

    ~PipeWire() {
        if (loop && stream != nullptr) {
            // No callback runs once the stream is disconnected; the rest goes with the loop
            // stopped.
            pw_thread_loop_lock(loop.get());
            // The lock is needed because the loop thread is still running, and it must be released
            // before the stop, which waits for that thread.
            pw_stream_disconnect(stream);
            pw_thread_loop_unlock(loop.get());
            pw_thread_loop_stop(loop.get());
        }
        besitzer.destroy();
        stream = nullptr;
        // loop's deleter stops its thread (again, harmlessly) before freeing it
    }

    // Runs on the loop thread. It serves two listeners: the thread waiting in verbindeGesperrt,
    // woken by the signal, and, once the output counts as started, the reconnect on the main
    // executor. A failure during starte is therefore reported by its return value and does not
    // trigger a reconnect.
    static void onState(void* data, pw_stream_state /*alt*/, pw_stream_state neu,
                        const char* error) noexcept {
        auto* self = static_cast<PipeWire*>(data);
        self->zustand = neu;
        if (error != nullptr) {
            self->fehler = error;
        }
        pw_thread_loop_signal(self->loop.get(), false);
        const bool weg = neu == PW_STREAM_STATE_ERROR || neu == PW_STREAM_STATE_UNCONNECTED;
        if (weg && self->ausgabe->gestartet()) {
            // Tearing down here would destroy the stream inside its own callback.
            try {
                // The hop holds the output weakly, so one destroyed before the hop runs is neither
                // kept alive nor touched.
                self->ausgabe->m_haupt.post(
                    [weak = self->ausgabe->weak_from_this()] {
                        if (const auto ausgabe = weak.lock()) {
                            ausgabe->verbindeNeu();
                        }
                    });
            } catch (...) {
                // no memory for the hop: the output stays silent until the next start
            }
        }
    }

    // Runs on the real-time thread for each buffer PipeWire wants filled, so nothing here may
    // block.
    static void onProcess(void* data) noexcept {
        auto* self = static_cast<PipeWire*>(data);
        pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream);
        if (buffer == nullptr) {
            return;
        }
        spa_buffer* spa = buffer->buffer;
        const auto planes = std::min<std::uint32_t>(spa->n_datas, hoechstePlanes);
        std::array<float*, hoechstePlanes> puffer{};
        // The maximum stands for "no plane has memory" and turns into n = 0 below; otherwise the
        // smallest plane sets the limit, so that no copy runs past its end.
        std::uint32_t platz = UINT32_MAX;
        for (std::uint32_t i = 0; i < planes; ++i) {
            puffer[i] = static_cast<float*>(spa->datas[i].data);
            if (puffer[i] != nullptr) {
                platz = std::min(platz, spa->datas[i].maxsize / std::uint32_t{sizeof(float)});
            }
        }
        std::int64_t n = platz == UINT32_MAX ? 0 : platz;
        // A request of 0 means PipeWire made no suggestion, and the full capacity is used.
        // Example: planes of 8192 bytes hold 2048 samples; with 1024 requested, n becomes 1024.
        if (buffer->requested > 0) {
            n = std::min<std::int64_t>(n, static_cast<std::int64_t>(buffer->requested));
        }
        pw_time zeit{};
        std::optional<double> wann;
        if (pw_stream_get_time_n(self->stream, &zeit, sizeof zeit) == 0) {
            wann = pufferZeit(zeit.now, zeit.delay, zeit.rate.num, zeit.rate.denom);
        }
        rendere(self->ausgabe->m_bindung, std::span<float* const>(puffer.data(), planes), n,
                wann ? *wann : base::HostClock::monotonicSeconds());
        // The chunk tells PipeWire how many bytes are valid. rendere writes nothing when the first
        // plane has no memory, so in that case every plane is reported as empty.
        for (std::uint32_t i = 0; i < planes; ++i) {
            if (spa->datas[i].chunk != nullptr) {
                spa->datas[i].chunk->offset = 0;
                spa->datas[i].chunk->stride = sizeof(float);
                spa->datas[i].chunk->size =
                    puffer[0] != nullptr && puffer[i] != nullptr
                        ? static_cast<std::uint32_t>(n * std::int64_t{sizeof(float)})
                        : 0;
            }
        }
        // A dequeued buffer has to go back even when it is empty, or the stream would run out of
        // buffers.
        pw_stream_queue_buffer(self->stream, buffer);
    }

    // Static because the stream's listener refers to this table for as long as the stream lives.
    static constexpr pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = onState;
        e.process = onProcess;
        return e;
    }();

    // Everything of one start; on failure the half-built rest goes with the object.
    base::Expected<void, ZudadavizerFehler> verbinde() {
        platform::initPipeWire();
        loop.reset(pw_thread_loop_new("software.ombrelon.tessora.hoeren", nullptr));
        if (!loop) {
            return base::unexpected(ZudadavizerFehler::coreAudio("Hörausgabe anlegen", -errno));
        }
        if (const int rc = pw_thread_loop_start(loop.get()); rc < 0) {
            return base::unexpected(ZudadavizerFehler::coreAudio("Hörausgabe anlegen", rc));
        }
        // The loop thread is already running, so the stream is created and connected under its
        // lock; onState cannot run until the wait inside gives the lock up.
        pw_thread_loop_lock(loop.get());
        const auto ergebnis = verbindeGesperrt();
        pw_thread_loop_unlock(loop.get());
        return ergebnis;
    }

    // Precondition: the caller holds the loop's lock. Being a function of its own, it can return
    // early anywhere while verbinde still unlocks in one place.
    base::Expected<void, ZudadavizerFehler> verbindeGesperrt() {
        pw_properties* props = pw_properties_new(
            PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE,
            "Communication", PW_KEY_NODE_NAME, ausgabe->m_knoten.name.c_str(),
            PW_KEY_NODE_DESCRIPTION, ausgabe->m_knoten.beschreibung.c_str(), "tessora.intern",
            "true", nullptr);
        if (props == nullptr) {
            return base::unexpected(ZudadavizerFehler::coreAudio("Hörausgabe anlegen", -errno));
        }
        // Takes the properties, also when it fails.
        stream = besitzer.create(pw_thread_loop_get_loop(loop.get()),
                                 ausgabe->m_knoten.beschreibung.c_str(), props, &events, this);
        if (stream == nullptr) {
            return base::unexpected(ZudadavizerFehler::coreAudio("Hörausgabe anlegen", -errno));
        }

        // The format description is built inside this stack buffer, and params points into it, so
        // it has to live until pw_stream_connect returns.
        std::array<std::uint8_t, 1024> platz{};
        spa_pod_builder builder{};
        spa_pod_builder_init(&builder, platz.data(), platz.size());
        spa_audio_info_raw info{};
        // Must match what rendere writes: 32-bit float samples on a single channel.
        info.format = SPA_AUDIO_FORMAT_F32;
        info.rate = rate;
        info.channels = 1;
        info.position[0] = SPA_AUDIO_CHANNEL_MONO;
        const spa_pod* params[] = {
            spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
        const int rc = pw_stream_connect(
            stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
            pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                            PW_STREAM_FLAG_RT_PROCESS),
            params, 1);
        if (rc < 0) {
            return base::unexpected(ZudadavizerFehler::coreAudio("Hörausgabe verbinden", rc));
        }
        // Until the daemon answers one way or the other; a later loss is the state listener's.
        const auto frist = std::chrono::steady_clock::now() + std::chrono::seconds(verbindenFristS);
        while ((zustand == PW_STREAM_STATE_UNCONNECTED || zustand == PW_STREAM_STATE_CONNECTING) &&
               std::chrono::steady_clock::now() < frist) {
            // Waiting releases the lock, which lets onState change zustand. It ends on a signal or
            // after one second, and the deadline is checked only between waits, so the total can
            // exceed verbindenFristS by up to about a second.
            pw_thread_loop_timed_wait(loop.get(), 1);
        }
        switch (zustand) {
        case PW_STREAM_STATE_PAUSED:
        case PW_STREAM_STATE_STREAMING:
            return {};
        // UNCONNECTED is also the starting value, so it counts as "no answer yet" and ends as a
        // timeout.
        case PW_STREAM_STATE_UNCONNECTED:
        case PW_STREAM_STATE_CONNECTING:
            return base::unexpected(
                ZudadavizerFehler::coreAudio("Hörausgabe verbinden", -ETIMEDOUT));
        default:
            return base::unexpected(
                ZudadavizerFehler::coreAudio("Hörausgabe verbinden", -ECONNREFUSED));
        }
    }
};

HoerAusgabe::HoerAusgabe(std::shared_ptr<VoiceOverMischer> mischer, bool originalHoerbar,
                         TonRing& originalRing, TonRing& stimmRing, base::Executor& haupt)
    : HoerAusgabe(std::move(mischer), originalHoerbar, originalRing, stimmRing, haupt, Knoten{}) {}

// m_bindung dereferences m_mischer, so the mixer must not be null and m_mischer has to stay
// declared ahead of m_bindung. The rings are held by reference only.
HoerAusgabe::HoerAusgabe(std::shared_ptr<VoiceOverMischer> mischer, bool originalHoerbar,
                         TonRing& originalRing, TonRing& stimmRing, base::Executor& haupt,
                         Knoten knoten)
    : m_mischer(std::move(mischer)),
      m_bindung{.originalHoerbar = originalHoerbar,
                .originalRing = originalRing,
                .maxRueckstand = maxRueckstand,
                .mischer = *m_mischer,
                .stimmRing = stimmRing},
      m_haupt(haupt),
      m_knoten(std::move(knoten)) {}

HoerAusgabe::~HoerAusgabe() { stoppe(); }

base::Expected<void, ZudadavizerFehler> HoerAusgabe::starte() {
    // Tests m_pw and not m_gestartet: after a failed reconnect the flag is set but m_pw is empty,
    // and a new starte then tries again.
    if (m_pw) {
        return {};
    }
    if (auto ergebnis = verbindeFrisch(); !ergebnis) {
        return ergebnis;
    }
    m_gestartet.store(true, std::memory_order_release);
    return {};
}

// The new object stays local until it is connected; on failure it is torn down here and m_pw is
// left as it was.
base::Expected<void, ZudadavizerFehler> HoerAusgabe::verbindeFrisch() {
    auto pw = std::make_unique<PipeWire>();
    pw->ausgabe = this;
    if (auto ergebnis = pw->verbinde(); !ergebnis) {
        return ergebnis;
    }
    m_pw = std::move(pw);
    return {};
}

void HoerAusgabe::stoppe() {
    // First, so that the disconnect below is not taken for a lost device.
    m_gestartet.store(false, std::memory_order_release);
    // Runs ~PipeWire, which disconnects and joins the loop thread; on an empty m_pw it does
    // nothing.
    m_pw.reset();
}

void HoerAusgabe::verbindeNeu() {
    // stoppe may have run between the posting of the hop and now; the output then has to stay
    // silent.
    if (!m_gestartet.load(std::memory_order_acquire)) {
        return;
    }
    // Cleared during the swap so that state changes of the old stream, or of the new one while it
    // connects, do not post another reconnect.
    m_gestartet.store(false, std::memory_order_release);
    m_pw.reset();
    // On failure silent until the next change or start; stoppe still works.
    (void)verbindeFrisch();
    m_gestartet.store(true, std::memory_order_release);
}

}  // namespace tessora
