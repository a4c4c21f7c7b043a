/*
 * Feeds the driver's microphone samples into the PipeWire graph. connect reads the node's
 * description from the driver's properties and opens the stream; from then on the stream's events
 * drive the IO. Entering the streaming state runs startIo, which resets the counters before it
 * raises m_running, and leaving it runs stopIo. Between the two, process takes a buffer per cycle,
 * has the follower pull device frames through the driver's IO operations and hands the buffer
 * back; outside them it writes silence. m_running and m_position are the atomics by which the main
 * loop's events reach process.
 */
#include "microphone-plugin/MicrophoneNode.h"

#include <spa/param/audio/format-utils.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include "microphone-plugin/DeviceConstants.h"
#include "microphone-plugin/TextObject.h"

namespace tessora::microphone {

namespace {

constexpr std::uint32_t bytesPerFrame = sizeof(float);

// Yields an empty text when the driver refuses or answers with another size. OwnedText takes over
// the reference the driver hands out, so it is given up once the characters are copied.
std::string textProperty(MicrophoneDriver& driver, ObjectId object, std::uint32_t selector) {
    const PropertyAddress address{selector};
    TextRef text = nullptr;
    std::uint32_t size = 0;
    if (driver.GetPropertyData(driver.reference(), object, &address, 0, nullptr, sizeof(text),
                               &size, &text) != status::ok ||
        size != sizeof(text)) {
        return {};
    }
    const OwnedText owned(text);
    return owned ? std::string(owned->text()) : std::string();
}

// The status is not looked at: a refused read leaves the value-initialized T, a zero for a number.
template <class T>
T valueProperty(MicrophoneDriver& driver, ObjectId object, std::uint32_t selector) {
    const PropertyAddress address{selector};
    T value{};
    std::uint32_t size = 0;
    driver.GetPropertyData(driver.reference(), object, &address, 0, nullptr, sizeof(value), &size,
                           &value);
    return value;
}

}  // namespace

// The listener keeps a pointer to this table rather than a copy, so it must live as long as a
// stream does; hence a static.
const pw_stream_events MicrophoneNode::events = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.destroy = &MicrophoneNode::onDestroy;
    events.state_changed = &MicrophoneNode::onStateChanged;
    events.io_changed = &MicrophoneNode::onIoChanged;
    events.process = &MicrophoneNode::onProcess;
    return events;
}();

std::unique_ptr<MicrophoneNode> MicrophoneNode::create(pw_core* core, MicrophoneDriver& driver,
                                                       int& error) {
    std::unique_ptr<MicrophoneNode> node(new MicrophoneNode(driver));
    error = node->connect(core);
    // The partly built node goes out of scope here, and its destructor destroys a stream that was
    // made but not connected.
    if (error < 0) return nullptr;
    return node;
}

int MicrophoneNode::connect(pw_core* core) {
    // What the node says about itself comes from the object model.
    const std::string uid = textProperty(m_driver, object::device, selector::deviceUid);
    const std::string name = textProperty(m_driver, object::device, selector::name);
    const std::string modelUid = textProperty(m_driver, object::device, selector::modelUid);
    const std::string manufacturer = textProperty(m_driver, object::device, selector::manufacturer);
    const std::string status = textProperty(m_driver, object::device, selector::statusText);
    const auto rate = valueProperty<double>(m_driver, object::device, selector::nominalSampleRate);
    const auto format =
        valueProperty<StreamFormat>(m_driver, object::stream, selector::virtualFormat);
    const std::string rateText = std::to_string(std::lround(rate));
    const std::string channelsText = std::to_string(format.channelsPerFrame);

    pw_properties* properties = pw_properties_new(
        PW_KEY_MEDIA_CLASS, "Audio/Source", PW_KEY_NODE_NAME, uid.c_str(),
        PW_KEY_NODE_DESCRIPTION, name.c_str(), PW_KEY_AUDIO_RATE, rateText.c_str(),
        PW_KEY_AUDIO_CHANNELS, channelsText.c_str(), "tessora.model-uid", modelUid.c_str(),
        "tessora.manufacturer", manufacturer.c_str(), "tessora.status", status.c_str(), nullptr);
    if (properties == nullptr) return -errno;
    // pw_stream_new takes the properties, also when it fails.
    m_stream = pw_stream_new(core, name.c_str(), properties);
    if (m_stream == nullptr) return -errno;
    pw_stream_add_listener(m_stream, &m_listener, &events, this);

    std::array<std::uint8_t, 1024> buffer{};
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, buffer.data(), buffer.size());
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = std::uint32_t(std::lround(rate));
    info.channels = format.channelsPerFrame;
    info.position[0] = SPA_AUDIO_CHANNEL_MONO;
    const spa_pod* params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    // An output for the graph although the driver calls its stream an input: the node produces
    // what applications record. RT_PROCESS puts onProcess on the data loop, and MAP_BUFFERS has
    // PipeWire map the memory that process writes to.
    return pw_stream_connect(
        m_stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
        pw_stream_flags(PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS |
                        PW_STREAM_FLAG_AUTOCONNECT),
        params, 1);
}

MicrophoneNode::~MicrophoneNode() {
    if (m_stream != nullptr) {
        pw_stream* stream = m_stream;
        pw_stream_destroy(stream);  // onDestroy stops the IO and clears m_stream
    }
    stopIo();
}

// The order matters: the counters are reset and the driver started before the release store, so a
// cycle that sees m_running true also sees the fresh counters. If StartIO fails, m_running stays
// false and process goes on writing silence.
void MicrophoneNode::startIo() {
    if (m_ioStarted) return;
    m_frames.store(0, std::memory_order_relaxed);
    m_missed.reset();
    m_follower.reset();
    if (m_driver.StartIO(m_driver.reference(), object::device) != status::ok) return;
    m_ioStarted = true;
    m_running.store(true, std::memory_order_release);
}

// m_ioStarted lets repeated calls pass without a second StopIO. m_running falls first, so that
// cycles that see it write silence instead of calling the driver.
void MicrophoneNode::stopIo() {
    if (!m_ioStarted) return;
    m_running.store(false, std::memory_order_release);
    m_driver.StopIO(m_driver.reference(), object::device);
    m_ioStarted = false;
}

// The update merges this one key into the stream's properties and leaves those set in connect as
// they were.
void MicrophoneNode::refresh() {
    if (m_stream == nullptr) return;
    const std::string status = textProperty(m_driver, object::device, selector::statusText);
    const spa_dict_item item{"tessora.status", status.c_str()};
    const spa_dict dict{0, 1, &item};
    pw_stream_update_properties(m_stream, &dict);
}

void MicrophoneNode::onDestroy(void* data) noexcept {
    auto* node = static_cast<MicrophoneNode*>(data);
    node->stopIo();
    spa_hook_remove(&node->m_listener);
    node->m_stream = nullptr;
}

void MicrophoneNode::onStateChanged(void* data, pw_stream_state /*old*/, pw_stream_state state,
                                    const char* /*error*/) noexcept {
    auto* node = static_cast<MicrophoneNode*>(data);
    // StartIO and StopIO come in matched pairs: one per stretch of streaming.
    if (state == PW_STREAM_STATE_STREAMING) {
        node->startIo();
    } else {
        node->stopIo();
    }
}

void MicrophoneNode::onIoChanged(void* data, std::uint32_t id, void* area,
                                 std::uint32_t size) noexcept {
    auto* node = static_cast<MicrophoneNode*>(data);
    if (id == SPA_IO_Position) {
        // PipeWire passes a null area when it takes the position away, and process then goes
        // without it.
        node->m_position.store(
            size >= sizeof(spa_io_position) ? static_cast<spa_io_position*>(area) : nullptr,
            std::memory_order_release);
    }
}

void MicrophoneNode::onProcess(void* data) noexcept { static_cast<MicrophoneNode*>(data)->process(); }

void MicrophoneNode::process() {
    pw_buffer* buffer = pw_stream_dequeue_buffer(m_stream);
    if (buffer == nullptr) return;
    spa_data& out = buffer->buffer->datas[0];
    if (out.data == nullptr) {
        // A dequeued buffer has to go back even when unused, or the stream would run out of them.
        pw_stream_queue_buffer(m_stream, buffer);
        return;
    }
    // requested is 0 when the stream gives no suggestion; the graph's cycle length then stands in.
    // The result is cut to what the buffer and the follower can hold: 4096 bytes take at most 1024
    // frames. With neither source the buffer goes out empty.
    std::uint64_t frames = buffer->requested;
    if (frames == 0) {
        const spa_io_position* position = m_position.load(std::memory_order_acquire);
        if (position != nullptr) frames = position->clock.duration;
    }
    frames = std::min<std::uint64_t>({frames, out.maxsize / bytesPerFrame, ClockFollower::maxFrames});
    const auto n = std::uint32_t(frames);

    if (m_running.load(std::memory_order_acquire)) {
        // Cycles the graph ran without this node's read are noted from the graph clock.
        if (const spa_io_position* position = m_position.load(std::memory_order_acquire))
            m_missed.cycle(position->clock.position, position->clock.duration);
        const DriverRef driver = m_driver.reference();
        double zeroSample = 0;
        std::uint64_t zeroHost = 0;
        std::uint64_t seed = 0;
        // The stamp itself is not used here. It is fetched before rateFactor is read because zero
        // time stamps are where MicrophoneInput renews that rate.
        m_driver.GetZeroTimeStamp(driver, object::device, &zeroSample, &zeroHost, &seed);
        bool willDo = false;
        m_driver.WillDoIOOperation(driver, object::device, code::readInput, &willDo, nullptr);

        // The device clock's trim as the ratio of device frames to graph frames: above 1 while
        // the ring holds more than its target fill, so that more than a quantum of ring frames
        // is taken a cycle, as the device clock's shorter periods would.
        m_follower.produce(static_cast<float*>(out.data), n, m_driver.rateFactor(),
                           [&](float* frames, std::uint32_t count) {
            // Sample time counts device frames, and each call moves it on by its own count: a call
            // for 480 frames at 960 is followed by one at 1440, which the ring read takes as an
            // unbroken run.
            const IOCycleInfo cycle{
                .outputTime = {.sampleTime = double(m_frames.load(std::memory_order_relaxed))}};
            m_driver.BeginIOOperation(driver, object::device, code::readInput, count, &cycle);
            if (willDo) {
                m_driver.DoIOOperation(driver, object::device, object::stream, code::readInput,
                                       count, &cycle, frames, nullptr);
            } else {
                std::memset(frames, 0, std::size_t(count) * bytesPerFrame);
            }
            m_driver.EndIOOperation(driver, object::device, code::readInput, count, &cycle);
            m_frames.fetch_add(count, std::memory_order_relaxed);
        });

        // Missed cycles move the device's sample time on, as a device clock keeps running.
        m_frames.fetch_add(m_missed.catchUp(m_driver.fillFrames()), std::memory_order_relaxed);
    } else {
        std::memset(out.data, 0, std::size_t(n) * bytesPerFrame);
    }
    // Chunk values are in bytes: 480 frames make a size of 1920.
    out.chunk->offset = 0;
    out.chunk->stride = bytesPerFrame;
    out.chunk->size = n * bytesPerFrame;
    pw_stream_queue_buffer(m_stream, buffer);
}

}  // namespace tessora::microphone
