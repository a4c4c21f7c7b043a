// The PipeWire player of the voice samples: the whole file is decoded to float mono at 48 kHz
// when the player is made (a few seconds of sound), then one playback stream on a thread loop of
// its own plays it. The real-time callback only copies the next samples into the buffer and asks
// for the drain after the last ones; the drain, a stream error or a stream the session manager
// drops reports the end once.
// Thread: construction, spiele and stoppe on the caller's; the events on the thread loop
// "software.ombrelon.tessora.stimmprobe"; process on the stream's real-time thread.

#include "NorvKamera/speech/StimmprobenSpieler.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libswresample/swresample.h>
}

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include "platform/pipewire/PipeWireInit.h"
#include "platform/pipewire/RealTimeStream.h"

namespace tessora {

namespace fs = std::filesystem;

namespace {

constexpr char schleifenName[] = "software.ombrelon.tessora.stimmprobe";
constexpr char knotenName[] = "tessora.stimmprobe";
constexpr char knotenBeschreibung[] = "Tessora Stimmprobe";
constexpr int rate = 48000;

struct FormatLoeser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct DecoderLoeser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct BildLoeser {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PaketLoeser {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct WandlerLoeser {
    void operator()(SwrContext* s) const { swr_free(&s); }
};

// Appends what `wandler` gives for `eingang` (null flushes it) to `proben`; false on failure.
bool wandle(SwrContext* wandler, const AVFrame* eingang, std::vector<float>& proben) {
    const int zahl = eingang != nullptr ? eingang->nb_samples : 0;
    const int platz = swr_get_out_samples(wandler, zahl);
    if (platz < 0) return false;
    if (platz == 0) return true;
    const std::size_t alt = proben.size();
    proben.resize(alt + std::size_t(platz));
    auto* ziel = reinterpret_cast<std::uint8_t*>(proben.data() + alt);
    const int neu = swr_convert(wandler, &ziel, platz,
                                eingang != nullptr
                                    ? const_cast<const std::uint8_t**>(eingang->extended_data)
                                    : nullptr,
                                zahl);
    if (neu < 0) return false;
    proben.resize(alt + std::size_t(neu));
    return true;
}

class PipeWireSpieler final : public StimmprobenSpieler {
public:
    explicit PipeWireSpieler(std::vector<float> proben) : m_proben(std::move(proben)) {}
    ~PipeWireSpieler() override { stoppe(); }
    PipeWireSpieler(const PipeWireSpieler&) = delete;
    PipeWireSpieler& operator=(const PipeWireSpieler&) = delete;

    bool spiele() override {
        stoppe();
        m_stelle = 0;
        m_leert = false;
        m_gemeldet = false;
        platform::initPipeWire();
        m_loop = pw_thread_loop_new(schleifenName, nullptr);
        if (m_loop == nullptr) return false;
        if (pw_thread_loop_start(m_loop) < 0) {
            pw_thread_loop_destroy(m_loop);
            m_loop = nullptr;
            return false;
        }
        pw_thread_loop_lock(m_loop);
        const int rc = verbindeGesperrt();
        pw_thread_loop_unlock(m_loop);
        if (rc < 0) stoppe();
        return rc >= 0;
    }

    void stoppe() override {
        if (m_loop == nullptr) return;
        pw_thread_loop_lock(m_loop);
        // A stop is no end of playback: the disconnect's state change reports nothing.
        m_gemeldet = true;
        // No callback runs once the stream is disconnected; the stream, its context and
        // connection go once the loop has stopped.
        if (m_stream != nullptr) pw_stream_disconnect(m_stream);
        pw_thread_loop_unlock(m_loop);
        pw_thread_loop_stop(m_loop);
        m_besitzer.destroy();
        m_stream = nullptr;
        pw_thread_loop_destroy(m_loop);
        m_loop = nullptr;
    }

private:
    // Under the loop's lock. 0, or a negative errno.
    int verbindeGesperrt() {
        pw_properties* props = pw_properties_new(
            PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_NODE_NAME,
            knotenName, PW_KEY_NODE_DESCRIPTION, knotenBeschreibung, nullptr);
        if (props == nullptr) return -errno;
        // Takes the properties, also when it fails; without a daemon its connection fails here.
        m_stream = m_besitzer.create(pw_thread_loop_get_loop(m_loop), knotenBeschreibung, props,
                                     &streamEreignisse, this);
        if (m_stream == nullptr) return -errno;

        std::array<std::uint8_t, 1024> platz{};
        spa_pod_builder builder{};
        spa_pod_builder_init(&builder, platz.data(), platz.size());
        spa_audio_info_raw info{};
        info.format = SPA_AUDIO_FORMAT_F32;
        info.rate = rate;
        info.channels = 1;
        info.position[0] = SPA_AUDIO_CHANNEL_MONO;
        const spa_pod* params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
        return pw_stream_connect(m_stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                                 pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT |
                                                 PW_STREAM_FLAG_MAP_BUFFERS |
                                                 PW_STREAM_FLAG_RT_PROCESS),
                                 params, 1);
    }

    // On the loop thread: the end, reported once.
    void melde() {
        if (m_gemeldet) return;
        m_gemeldet = true;
        if (onFertig) onFertig();
    }

    static void beiZustand(void* data, pw_stream_state alt, pw_stream_state zustand,
                           const char* /*fehler*/) noexcept {
        auto* self = static_cast<PipeWireSpieler*>(data);
        // An error (no output to play on, the connection lost), or the session manager dropping
        // the stream: either way nothing more will play.
        if (zustand == PW_STREAM_STATE_ERROR ||
            (zustand == PW_STREAM_STATE_UNCONNECTED && alt != PW_STREAM_STATE_UNCONNECTED))
            self->melde();
    }

    static void beiLeer(void* data) noexcept { static_cast<PipeWireSpieler*>(data)->melde(); }

    // The stream's real-time thread: copy the next samples, queue, and after the last ones ask
    // for the drain; nothing else.
    static void beiDaten(void* data) noexcept {
        auto* self = static_cast<PipeWireSpieler*>(data);
        pw_buffer* buffer = pw_stream_dequeue_buffer(self->m_stream);
        if (buffer == nullptr) return;
        spa_buffer* spa = buffer->buffer;
        if (spa->n_datas >= 1 && spa->datas[0].data != nullptr && spa->datas[0].chunk != nullptr) {
            spa_data& ebene = spa->datas[0];
            std::size_t platz = ebene.maxsize / sizeof(float);
            if (buffer->requested > 0) platz = std::min<std::size_t>(platz, buffer->requested);
            const std::size_t zahl = std::min(platz, self->m_proben.size() - self->m_stelle);
            std::memcpy(ebene.data, self->m_proben.data() + self->m_stelle, zahl * sizeof(float));
            self->m_stelle += zahl;
            ebene.chunk->offset = 0;
            ebene.chunk->stride = sizeof(float);
            ebene.chunk->size = std::uint32_t(zahl * sizeof(float));
        }
        pw_stream_queue_buffer(self->m_stream, buffer);
        if (self->m_stelle == self->m_proben.size() && !self->m_leert) {
            self->m_leert = true;
            pw_stream_flush(self->m_stream, true);
        }
    }

    static constexpr pw_stream_events streamEreignisse = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = beiZustand;
        e.process = beiDaten;
        e.drained = beiLeer;
        return e;
    }();

    // Fixed from construction; read by the real-time thread.
    const std::vector<float> m_proben;

    pw_thread_loop* m_loop = nullptr;
    // A real-time stream, so a sample plays without gaps on a busy machine.
    platform::RealTimeStream m_besitzer;
    pw_stream* m_stream = nullptr;

    // The real-time thread's once playback runs (set before the stream exists).
    std::size_t m_stelle = 0;
    bool m_leert = false;
    // The loop thread's once playback runs; set under the loop's lock by stoppe.
    bool m_gemeldet = false;
};

}  // namespace

std::optional<std::vector<float>> dekodiereStimmprobe(const fs::path& datei) {
    std::error_code fehler;
    const fs::path pfad = fs::absolute(datei, fehler);
    // A leading "/" always means the file protocol; the whitelist holds nested opens to it.
    if (fehler || pfad.native().find('\0') != std::string::npos) return std::nullopt;
    AVDictionary* optionen = nullptr;
    av_dict_set(&optionen, "protocol_whitelist", "file", 0);
    AVFormatContext* geoeffnet = nullptr;
    const int offen = avformat_open_input(&geoeffnet, pfad.c_str(), nullptr, &optionen);
    av_dict_free(&optionen);
    if (offen < 0) return std::nullopt;
    const std::unique_ptr<AVFormatContext, FormatLoeser> format(geoeffnet);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) return std::nullopt;

    const AVCodec* codec = nullptr;
    const int strom = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (strom < 0 || codec == nullptr) return std::nullopt;
    const std::unique_ptr<AVCodecContext, DecoderLoeser> decoder(avcodec_alloc_context3(codec));
    const std::unique_ptr<AVFrame, BildLoeser> bild(av_frame_alloc());
    const std::unique_ptr<AVPacket, PaketLoeser> paket(av_packet_alloc());
    if (!decoder || !bild || !paket) return std::nullopt;
    if (avcodec_parameters_to_context(decoder.get(), format->streams[strom]->codecpar) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return std::nullopt;

    // A file without a channel layout gets the usual one for its channel count.
    AVChannelLayout eingang{};
    if (decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&eingang, decoder->ch_layout.nb_channels);
    else if (av_channel_layout_copy(&eingang, &decoder->ch_layout) < 0)
        return std::nullopt;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    SwrContext* neu = nullptr;
    const int gebaut = swr_alloc_set_opts2(&neu, &mono, AV_SAMPLE_FMT_FLT, rate, &eingang,
                                           decoder->sample_fmt, decoder->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&eingang);
    const std::unique_ptr<SwrContext, WandlerLoeser> wandler(neu);
    if (gebaut < 0 || !wandler || swr_init(wandler.get()) < 0) return std::nullopt;

    std::vector<float> proben;
    // Takes every frame the decoder has ready; false on a decode failure.
    const auto nimmBilder = [&] {
        while (true) {
            const int rc = avcodec_receive_frame(decoder.get(), bild.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
            if (rc < 0) return false;
            const bool gut = wandle(wandler.get(), bild.get(), proben);
            av_frame_unref(bild.get());
            if (!gut) return false;
        }
    };
    while (true) {
        const int gelesen = av_read_frame(format.get(), paket.get());
        if (gelesen == AVERROR_EOF) break;
        if (gelesen < 0) return std::nullopt;
        const bool unserer = paket->stream_index == strom;
        const int gesendet = unserer ? avcodec_send_packet(decoder.get(), paket.get()) : 0;
        av_packet_unref(paket.get());
        if (gesendet < 0 && gesendet != AVERROR(EAGAIN)) return std::nullopt;
        if (unserer && !nimmBilder()) return std::nullopt;
    }
    if (avcodec_send_packet(decoder.get(), nullptr) < 0 || !nimmBilder()) return std::nullopt;
    if (!wandle(wandler.get(), nullptr, proben)) return std::nullopt;
    if (proben.empty()) return std::nullopt;
    return proben;
}

std::unique_ptr<StimmprobenSpieler> StimmprobenSpieler::pipeWire(const fs::path& datei) {
    std::optional<std::vector<float>> proben = dekodiereStimmprobe(datei);
    if (!proben) return nullptr;
    return std::make_unique<PipeWireSpieler>(std::move(*proben));
}

}  // namespace tessora
