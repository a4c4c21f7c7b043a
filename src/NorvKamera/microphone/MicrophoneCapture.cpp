/*
 * Checks an input device's format, then runs a PipeWire stream that carries its samples to a
 * MicrophoneRenderer. The constructor settles rate, channels and target name and builds the
 * renderer; start() builds a Stream with its own thread loop and keeps it in m_stream only once it
 * has reached a running state. From then on onProcess takes each buffer, has CaptureGaps count the
 * frames lost before it, and renders silence for those ahead of the real samples. The renderer
 * outlives every Stream, so stop() and a new start() reuse it.
 */
#include "NorvKamera/microphone/MicrophoneCapture.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <string>

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include "NorvKamera/microphone/CaptureGaps.h"
#include "NorvKamera/microphone/MicrophoneRenderer.h"
#include "NorvKamera/speech/AudioDevices.h"
#include "platform/pipewire/PipeWireInit.h"
#include "platform/pipewire/RealTimeStream.h"

namespace tessora {

namespace {

constexpr double lowestRate = 8000;

// "<rate> Hz" with at least one digit after the point: "0.0 Hz", "7999.5 Hz".
std::string rateText(double rate) {
    std::array<char, 64> digits{};
    const auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), rate);
    std::string text(digits.data(), error == std::errc{} ? end : digits.data());
    // The shortest form of a whole number has no point: 44100 gives "44100" and becomes "44100.0
    // Hz". Exponent forms, infinity and NaN stay as they are.
    if (std::isfinite(rate) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text + " Hz";
}

// The capture time of a buffer's first frame: when the graph cycle ran, minus the delay the
// daemon reports in samples of the graph's rate. 0 when the time is unknown.
std::uint64_t captureTimeNs(const pw_time& time) {
    if (time.now <= 0) return 0;
    std::int64_t delayNs = 0;
    if (time.rate.denom != 0 && time.delay > 0) {
        // A delay of 240 samples at a rate of 1/48000 is 5,000,000 ns.
        delayNs = static_cast<std::int64_t>(static_cast<double>(time.delay) * time.rate.num * 1e9 /
                                            time.rate.denom);
    }
    const std::int64_t stamp = time.now - delayNs;
    return stamp > 0 ? static_cast<std::uint64_t>(stamp) : 0;
}

}  // namespace

// The PipeWire side of one start: a thread loop of its own and one capture stream on it.
struct MicrophoneCapture::Stream {
    explicit Stream(double inputRate) : gaps(inputRate) {}

    MicrophoneRenderer* renderer = nullptr;
    std::uint32_t channels = 1;
    // Loop thread only.
    CaptureGaps gaps;
    pw_thread_loop* loop = nullptr;
    platform::RealTimeStream owner;
    pw_stream* stream = nullptr;
    // Written on the loop thread, read under the loop's lock by start().
    pw_stream_state state = PW_STREAM_STATE_UNCONNECTED;
    // The stream passed through ERROR, whatever state it fell back to afterwards.
    bool failed = false;

    // Copes with a start that broke off halfway: loop and stream may each still be null.
    ~Stream() {
        if (loop == nullptr) return;
        if (stream != nullptr) {
            // No callback runs once the stream is disconnected.
            pw_thread_loop_lock(loop);
            pw_stream_disconnect(stream);
            pw_thread_loop_unlock(loop);
        }
        // Joins the loop's thread, so the lock must not be held here, or the thread could wait for
        // it forever.
        pw_thread_loop_stop(loop);
        // Called by hand because members are destroyed only after this body, when the loop the
        // stream belongs to is already gone.
        owner.destroy();
        stream = nullptr;
        pw_thread_loop_destroy(loop);
    }

    static void onState(void* data, pw_stream_state /*old*/, pw_stream_state state,
                        const char* /*error*/) noexcept {
        auto* self = static_cast<Stream*>(data);
        self->state = state;
        if (state == PW_STREAM_STATE_ERROR) self->failed = true;
        // Wakes the timed wait in start(), which then looks at state and failed again.
        pw_thread_loop_signal(self->loop, false);
    }

    // The stream's real-time thread: dequeue, render, queue; nothing else.
    static void onProcess(void* data) noexcept {
        auto* self = static_cast<Stream*>(data);
        pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream);
        if (buffer == nullptr) return;
        const spa_buffer* spa = buffer->buffer;
        if (spa->n_datas >= 1 && spa->datas[0].data != nullptr && spa->datas[0].chunk != nullptr) {
            const spa_data& plane = spa->datas[0];
            // Offset and size are clamped to the mapped memory: with maxsize 4096, an offset of
            // 1024 and a size of 4096 leave 3072 bytes to read.
            const std::uint32_t offset = std::min(plane.chunk->offset, plane.maxsize);
            const std::uint32_t size = std::min(plane.chunk->size, plane.maxsize - offset);
            // Samples are interleaved, so a frame is one float per channel: 8 bytes for stereo.
            // Less than a frame is skipped, and a partial frame at the end is dropped by the
            // division below.
            const std::uint32_t frameBytes = self->channels * sizeof(float);
            if (size >= frameBytes) {
                pw_time time{};
                std::uint64_t hostTimeNs = 0;
                std::int64_t missed = 0;
                // Without a time the samples are still rendered, with time stamp 0 for unknown and
                // no gap counted.
                if (pw_stream_get_time_n(self->stream, &time, sizeof time) == 0) {
                    hostTimeNs = captureTimeNs(time);
                    missed = self->gaps.missed(time.ticks, time.rate.num, time.rate.denom,
                                               size / frameBytes);
                }
                if (missed > 0) {
                    // The gap's length in time: 480 missed frames at 48 kHz are 10,000,000 ns. The
                    // silence comes before this buffer, so its stamp lies that much earlier, or is
                    // 0 if that would fall below zero.
                    const auto gapNs = static_cast<std::uint64_t>(
                        static_cast<double>(missed) / self->renderer->inputRate() * 1e9);
                    self->renderer->renderSilence(
                        missed, hostTimeNs > gapNs ? hostTimeNs - gapNs : 0);
                }
                self->renderer->render(
                    reinterpret_cast<const float*>(static_cast<const std::uint8_t*>(plane.data) +
                                                   offset),
                    size / frameBytes, static_cast<int>(self->channels), hostTimeNs);
            }
        }
        // Every dequeued buffer goes back, also one that was skipped; otherwise the stream would
        // run out of buffers.
        pw_stream_queue_buffer(self->stream, buffer);
    }

    // Static because PipeWire keeps a pointer to the table instead of copying it. Callbacks left
    // null are not called.
    static constexpr pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = onState;
        e.process = onProcess;
        return e;
    }();
};

// Opens no stream yet; a device that cannot be used is refused here, before start() is ever
// called.
MicrophoneCapture::MicrophoneCapture(platform::PipeWireGraph& graph, std::uint32_t device,
                                     MicrophoneRingWriter& ring, ClipAudioTap* clipTap,
                                     std::shared_ptr<SprechAnschluss> connection)
    : m_graph(graph), m_device(device) {
    const std::optional<AudioStreamFormat> format = inputStreamFormat(graph, device);
    const std::optional<std::string> target = audioStringProperty(graph, device, audioSelector::uid);
    if (!format || !target) {
        throw MicrophoneError::coreAudio(MicrophoneError::Step::readFormat, -ENOENT);
    }
    // Stays 0 when the device is not in the list; acceptedRate then falls back to the format's
    // rate.
    double deviceRate = 0;
    for (const AudioInputDevice& input : audioInputDevices(graph, {})) {
        if (input.id == device) deviceRate = input.sampleRate;
    }
    const double rate = acceptedRate(*format, deviceRate);

    // At least 1, since onProcess divides by the frame size computed from it.
    m_channels = static_cast<int>(std::max<std::uint32_t>(format->channelsPerFrame, 1));
    m_targetName = *target;
    try {
        m_renderer = std::make_unique<MicrophoneRenderer>(ring, clipTap, std::move(connection), rate);
    } catch (const std::invalid_argument&) {
        // A rate beyond what the resampler converts.
        throw MicrophoneError::unsupportedFormat(rateText(rate));
    }
}

double MicrophoneCapture::acceptedRate(const AudioStreamFormat& format, double deviceRate) {
    // The sample format is checked before the rate, so a 16-bit device at 4000 Hz is refused for
    // its format.
    if (format.formatID != fourCharCode("lpcm") || (format.formatFlags & formatFlagIsFloat) == 0 ||
        format.bitsPerChannel != 32) {
        throw MicrophoneError::unsupportedFormat(std::to_string(format.bitsPerChannel) +
                                                 " Bit, Flags " +
                                                 std::to_string(format.formatFlags));
    }
    // A device rate of 48000 wins over 44100 in the format.
    const double rate = deviceRate > 0 ? deviceRate : format.sampleRate;
    // Written so that a NaN is refused as well.
    if (!(rate >= lowestRate)) throw MicrophoneError::unsupportedFormat(rateText(rate));
    return rate;
}

MicrophoneCapture::~MicrophoneCapture() { stop(); }

// Stays true when the stream ends by itself, since only stop() clears m_stream; until then start()
// does nothing.
bool MicrophoneCapture::running() const { return m_stream != nullptr; }

void MicrophoneCapture::start() {
    if (m_stream) return;
    const double rate = m_renderer->inputRate();
    // 10 ms: 480 frames at 48 kHz, 441 at 44.1 kHz.
    const auto frames = static_cast<std::uint32_t>(std::llround(rate * 0.01));
    // When no size comes back, the latency uses the wished one: "480/48000" at 48 kHz, but
    // "512/48000" if 512 is returned.
    m_bufferFrames = setInputBufferFrameSize(m_graph, m_device, frames);
    const std::string latency =
        std::to_string(m_bufferFrames.value_or(frames)) + "/" + std::to_string(std::llround(rate));

    platform::initPipeWire();
    // Held locally until it runs: an exception below tears it down and leaves m_stream empty, so
    // start() can be tried again.
    auto stream = std::make_unique<Stream>(rate);
    stream->renderer = m_renderer.get();
    stream->channels = static_cast<std::uint32_t>(m_channels);
    stream->loop = pw_thread_loop_new("software.ombrelon.tessora.mikrofon", nullptr);
    if (stream->loop == nullptr) {
        throw MicrophoneError::coreAudio(MicrophoneError::Step::createIOProc, -errno);
    }
    if (const int rc = pw_thread_loop_start(stream->loop); rc < 0) {
        throw MicrophoneError::coreAudio(MicrophoneError::Step::createIOProc, rc);
    }

    // The loop's thread already runs, so the stream may be created and connected only under its
    // lock.
    pw_thread_loop_lock(stream->loop);
    // Unlocked on every way out of this block, also by the exceptions.
    struct Unlock {
        // Declared after stream and so destroyed before it: the lock is free again when ~Stream
        // takes it and joins the thread.
        pw_thread_loop* loop;
        ~Unlock() { pw_thread_loop_unlock(loop); }
    } unlock{stream->loop};

    // A list of key and value pairs closed by the nullptr; a key without its value would shift all
    // that follow.
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE,
        "Communication", PW_KEY_NODE_NAME, nodeName, PW_KEY_NODE_DESCRIPTION,
        "Tessora Mikrofonaufnahme", PW_KEY_TARGET_OBJECT, m_targetName.c_str(),
        PW_KEY_NODE_DONT_RECONNECT, "true", PW_KEY_NODE_LATENCY, latency.c_str(),
        "tessora.intern", "true", nullptr);
    if (props == nullptr) {
        throw MicrophoneError::coreAudio(MicrophoneError::Step::createIOProc, -errno);
    }
    // Takes the properties, also when it fails. A real-time stream: under load the capture must
    // still keep pace with the microphone, or the virtual one has gaps.
    stream->stream = stream->owner.create(pw_thread_loop_get_loop(stream->loop),
                                          "Tessora Mikrofonaufnahme", props, &Stream::events,
                                          stream.get());
    if (stream->stream == nullptr) {
        throw MicrophoneError::coreAudio(MicrophoneError::Step::createIOProc, -errno);
    }

    // The builder writes the format into this array and params points into it, so it must live
    // until the connect call has returned.
    std::array<std::uint8_t, 1024> space{};
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, space.data(), space.size());
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = static_cast<std::uint32_t>(std::llround(rate));
    info.channels = static_cast<std::uint32_t>(m_channels);
    // The device's own channels, taken as they come: the renderer uses the first.
    info.flags = SPA_AUDIO_FLAG_UNPOSITIONED;
    const spa_pod* params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    // The target comes from the properties, hence PW_ID_ANY. MAP_BUFFERS makes the sample memory
    // readable, without which onProcess could find a null data pointer and skip the buffer;
    // RT_PROCESS calls onProcess on the real-time thread.
    if (const int rc = pw_stream_connect(
            stream->stream, PW_DIRECTION_INPUT, PW_ID_ANY,
            pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                            PW_STREAM_FLAG_RT_PROCESS),
            params, 1);
        rc < 0) {
        throw MicrophoneError::coreAudio(MicrophoneError::Step::createIOProc, rc);
    }

    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(startTimeoutMs);
    while (!stream->failed &&
           (stream->state == PW_STREAM_STATE_UNCONNECTED ||
            stream->state == PW_STREAM_STATE_CONNECTING) &&
           std::chrono::steady_clock::now() < deadline) {
        // Gives up the lock while waiting, so that onState can run. It waits at most one second a
        // round, after which the loop checks the deadline again.
        pw_thread_loop_timed_wait(stream->loop, 1);
    }
    if (stream->failed) throw MicrophoneError::coreAudio(MicrophoneError::Step::start, -EIO);
    // PAUSED is enough: the stream is set up and samples follow once the graph runs. Any other
    // state here means that it did not get that far in time.
    switch (stream->state) {
    case PW_STREAM_STATE_PAUSED:
    case PW_STREAM_STATE_STREAMING: break;
    default: throw MicrophoneError::coreAudio(MicrophoneError::Step::start, -ETIMEDOUT);
    }
    // The guard holds its own copy of the loop pointer, so it still unlocks correctly after this
    // move.
    m_stream = std::move(stream);
}

void MicrophoneCapture::stop() {
    if (!m_stream) return;
    // Stream first, then the loop; only then no callback can run any more.
    m_stream.reset();
    // Only after the reset, when render() can no longer be running on the real-time thread.
    m_renderer->stopped();
}

}  // namespace tessora
