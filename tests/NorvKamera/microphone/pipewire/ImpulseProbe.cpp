/*
 * Measures how long sound takes from a source to a capture target in a PipeWire graph. One stream
 * plays silence with a single loud sample once per period, a second one records from the target
 * and looks for samples above a threshold, and each notes the time of what it played or found. The
 * constructor starts the source; startCapture() is called separately, once the target can be
 * recorded from. latencies() then pairs each arrival with the latest impulse sent before it, so
 * delays must stay below one period to be measured rightly. The process callbacks share with the
 * reading methods only the two stamp arrays, which are published through atomic counters.
 */
#include "ImpulseProbe.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

namespace tessora::microphone::testing {

namespace {

// Fixed, so that the realtime callbacks never allocate. Stamps beyond it are dropped, so a
// measurement should stay below 4096 impulses.
constexpr std::size_t maxStamps = 4096;

// CLOCK_MONOTONIC is also the clock of pw_time.now, so stamps from either branch of cycleNs() can
// be subtracted from each other.
std::int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The graph time of this cycle; the callback's own moment where the stream has none yet.
std::int64_t cycleNs(pw_stream* stream) {
    pw_time time{};
    if (pw_stream_get_time_n(stream, &time, sizeof time) == 0 && time.now != 0) return time.now;
    return monotonicNs();
}

// Stamps of one end, written by its process callback only.
struct Stamps {
    std::array<std::int64_t, maxStamps> at{};
    std::atomic<std::size_t> count{0};

    void add(std::int64_t ns) {
        // Relaxed is enough, as the only writer of count is the callback running this.
        const std::size_t n = count.load(std::memory_order_relaxed);
        if (n == maxStamps) return;
        at[n] = ns;
        // Raised only after the slot is written; the release pairs with the acquire in all(), so a
        // reader never sees a count that covers an unwritten stamp.
        count.store(n + 1, std::memory_order_release);
    }
    // Copies only the published part, so it may run while the callback goes on adding.
    std::vector<std::int64_t> all() const {
        return {at.begin(), at.begin() + std::ptrdiff_t(count.load(std::memory_order_acquire))};
    }
};

// The returned pod lies in the builder's buffer and is valid only as long as that buffer is.
const spa_pod* monoFormat(spa_pod_builder& builder, std::uint32_t rate) {
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = rate;
    info.channels = 1;
    info.position[0] = SPA_AUDIO_CHANNEL_MONO;
    return spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info);
}

}  // namespace

// Holds the state both callbacks reach through their data pointer. The event tables are members
// because a stream keeps a pointer to its table instead of a copy.
struct ImpulseProbe::Impl {
    Params params;
    std::string error;
    pw_thread_loop* loop = nullptr;
    pw_stream* source = nullptr;
    pw_stream* capture = nullptr;
    pw_stream_events sourceEvents{};
    pw_stream_events captureEvents{};
    // The source's frame counter and the capture's last detection, touched by one callback each.
    std::uint64_t frame = 0;
    // 0 means that nothing has been detected yet.
    std::int64_t lastArrival = 0;
    Stamps sent;
    Stamps arrived;

    // Offset of a sample within its cycle: 480 frames at 48000 Hz give 10,000,000 ns. Without it,
    // stamps would be only as fine as the buffer length.
    std::int64_t frameNs(std::uint32_t frames) const {
        return std::int64_t(double(frames) * 1e9 / double(params.rate));
    }

    static void onSource(void* data) {
        auto* self = static_cast<Impl*>(data);
        pw_buffer* buffer = pw_stream_dequeue_buffer(self->source);
        if (buffer == nullptr) return;
        spa_data& out = buffer->buffer->datas[0];
        auto* samples = static_cast<float*>(out.data);
        if (samples == nullptr) {
            // The buffer goes back even when unused; otherwise the stream would run out of
            // buffers.
            pw_stream_queue_buffer(self->source, buffer);
            return;
        }
        std::uint32_t frames = out.maxsize / sizeof(float);
        // The graph may ask for less than the buffer holds; filling more would play ahead of the
        // cycle and shift the stamps.
        if (buffer->requested != 0) frames = std::min<std::uint32_t>(frames, buffer->requested);
        const std::int64_t now = cycleNs(self->source);
        // Distance between impulses in frames: a period of 0.5 s at 48000 Hz gives 24000. It must
        // be at least 1, since the frame counter is divided by it below.
        const auto every = std::uint64_t(std::llround(self->params.period * self->params.rate));
        // self->frame runs on across cycles, so the spacing does not depend on buffer sizes. Frame
        // 0 already carries an impulse.
        for (std::uint32_t i = 0; i < frames; ++i, ++self->frame) {
            const bool impulse = self->frame % every == 0;
            samples[i] = impulse ? self->params.height : 0.0f;
            if (impulse) self->sent.add(now + self->frameNs(i));
        }
        out.chunk->offset = 0;
        out.chunk->stride = sizeof(float);
        out.chunk->size = frames * sizeof(float);
        pw_stream_queue_buffer(self->source, buffer);
    }

    static void onCapture(void* data) {
        auto* self = static_cast<Impl*>(data);
        pw_buffer* buffer = pw_stream_dequeue_buffer(self->capture);
        if (buffer == nullptr) return;
        const spa_data& in = buffer->buffer->datas[0];
        const auto* samples = static_cast<const float*>(in.data);
        const std::uint32_t frames = in.chunk != nullptr ? in.chunk->size / sizeof(float) : 0;
        const std::int64_t now = cycleNs(self->capture);
        // Half a period in nanoseconds, 250,000,000 for a period of 0.5 s. Further loud samples
        // within that time belong to the same impulse, which filters or resampling on the way may
        // have spread out.
        const std::int64_t refractory = std::int64_t(self->params.period * 0.5e9);
        for (std::uint32_t i = 0; samples != nullptr && i < frames; ++i) {
            // The absolute value lets an impulse count even if its sign was turned on the way.
            if (std::fabs(samples[i]) < self->params.threshold) continue;
            const std::int64_t at = now + self->frameNs(i);
            // Measured from the last accepted arrival, not from the last loud sample, so a long
            // ringing cannot push the window on.
            if (self->lastArrival != 0 && at - self->lastArrival < refractory) continue;
            self->arrived.add(at);
            self->lastArrival = at;
        }
        pw_stream_queue_buffer(self->capture, buffer);
    }

    // Creates and connects one mono stream, or returns nullptr with nothing left behind. The
    // caller holds the loop lock. The properties pass to the stream, so no caller frees them.
    pw_stream* connect(pw_properties* props, const pw_stream_events& events,
                       pw_direction direction, pw_stream_flags flags) {
        pw_stream* stream = pw_stream_new_simple(pw_thread_loop_get_loop(loop),
                                                 direction == PW_DIRECTION_OUTPUT ? "impulse-source"
                                                                                  : "impulse-capture",
                                                 props, &events, this);
        if (stream == nullptr) return nullptr;
        std::array<std::uint8_t, 1024> pod{};
        spa_pod_builder builder{};
        spa_pod_builder_init(&builder, pod.data(), pod.size());
        // this-> is needed because the array being declared hides the member params. The pod may
        // live on the stack, since connecting copies it.
        const spa_pod* params[] = {monoFormat(builder, this->params.rate)};
        if (pw_stream_connect(stream, direction, PW_ID_ANY, flags, params, 1) < 0) {
            pw_stream_destroy(stream);
            return nullptr;
        }
        return stream;
    }
};

ImpulseProbe::ImpulseProbe(Params params) : m_impl(std::make_unique<Impl>()) {
    Impl& impl = *m_impl;
    impl.params = std::move(params);
    impl.loop = pw_thread_loop_new("impulse-probe", nullptr);
    if (impl.loop == nullptr) {
        impl.error = "pw_thread_loop_new failed";
        // The loop stays null, and the destructor and startCapture() check for that.
        return;
    }
    impl.sourceEvents.version = PW_VERSION_STREAM_EVENTS;
    impl.sourceEvents.process = &Impl::onSource;
    impl.captureEvents.version = PW_VERSION_STREAM_EVENTS;
    impl.captureEvents.process = &Impl::onCapture;
    const std::string rate = "1/" + std::to_string(impl.params.rate);

    pw_thread_loop_lock(impl.loop);
    // A source node, as a device would be: nobody links it but the pipeline's capture.
    impl.source = impl.connect(
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CLASS, "Audio/Source",
                          PW_KEY_NODE_NAME, impl.params.sourceName.c_str(), PW_KEY_NODE_DESCRIPTION,
                          impl.params.sourceDescription.c_str(), PW_KEY_NODE_RATE, rate.c_str(),
                          PW_KEY_AUDIO_CHANNELS, "1", PW_KEY_AUDIO_RATE,
                          std::to_string(impl.params.rate).c_str(), nullptr),
        impl.sourceEvents, PW_DIRECTION_OUTPUT,
        pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                        PW_STREAM_FLAG_RT_PROCESS));
    // Released before the loop starts, and the source is already connected by then, so the loop
    // thread finds it complete.
    pw_thread_loop_unlock(impl.loop);
    if (impl.source == nullptr) impl.error = "cannot connect the impulse source";
    if (pw_thread_loop_start(impl.loop) < 0) impl.error = "pw_thread_loop_start failed";
}

ImpulseProbe::~ImpulseProbe() {
    Impl& impl = *m_impl;
    if (impl.loop == nullptr) return;
    // Must be called without the lock, since it waits for the loop thread. With that thread gone,
    // the streams can be destroyed without locking, and the loop goes last because they use it.
    pw_thread_loop_stop(impl.loop);
    if (impl.capture != nullptr) pw_stream_destroy(impl.capture);
    if (impl.source != nullptr) pw_stream_destroy(impl.source);
    pw_thread_loop_destroy(impl.loop);
}

const std::string& ImpulseProbe::error() const { return m_impl->error; }

// Returns an empty string on success and the reason otherwise. After a failed connect capture is
// still null, so the call may be repeated.
std::string ImpulseProbe::startCapture() {
    Impl& impl = *m_impl;
    if (impl.loop == nullptr) return impl.error;
    if (impl.capture != nullptr) return "the capture runs already";
    pw_thread_loop_lock(impl.loop);
    // The loop thread is already running here, unlike in the constructor, so the lock really keeps
    // it out while the stream is made.
    impl.capture = impl.connect(
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                          PW_KEY_MEDIA_ROLE, "Communication", PW_KEY_TARGET_OBJECT,
                          impl.params.captureTarget.c_str(), PW_KEY_NODE_NAME,
                          "tessora-test-impulse-capture", "node.dont-reconnect", "true", nullptr),
        impl.captureEvents, PW_DIRECTION_INPUT,
        pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                        PW_STREAM_FLAG_RT_PROCESS));
    pw_thread_loop_unlock(impl.loop);
    return impl.capture != nullptr ? std::string() : "cannot connect the impulse capture";
}

std::size_t ImpulseProbe::sent() const {
    return m_impl->sent.count.load(std::memory_order_acquire);
}

std::size_t ImpulseProbe::arrived() const {
    return m_impl->arrived.count.load(std::memory_order_acquire);
}

std::vector<double> ImpulseProbe::latencies() const {
    const std::vector<std::int64_t> sent = m_impl->sent.all();
    std::vector<double> latencies;
    for (const std::int64_t arrival : m_impl->arrived.all()) {
        // upper_bound finds the first impulse sent after the arrival, so the one before it is the
        // latest sent up to then. With impulses at 0 and 500 ms, an arrival at 520 ms gives 20 ms.
        // An arrival before the first impulse has no partner and is skipped.
        const auto next = std::upper_bound(sent.begin(), sent.end(), arrival);
        if (next == sent.begin()) continue;
        latencies.push_back(double(arrival - *(next - 1)) / 1e6);
    }
    return latencies;
}

// Takes an existing value and does not interpolate: for 4 values, a fraction of 0.5 gives index 2,
// the third smallest. A fraction of 1 would give index 4 and is held at 3. An empty list gives
// NAN, which fails every ordered comparison.
double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const auto at = std::size_t(std::min(double(values.size() - 1),
                                         std::floor(fraction * double(values.size()))));
    return values[at];
}

}  // namespace tessora::microphone::testing
