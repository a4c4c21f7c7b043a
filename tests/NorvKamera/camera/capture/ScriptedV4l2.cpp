/*
 * Plays the V4L2 kernel interface from scripts, so that camera code can run without a device.
 * Descriptors are made-up numbers that lead to a node's State, which holds its format, frame
 * interval, buffers and streaming flag. Buffers go round as with a real driver: QBUF queues them,
 * deliver() fills the oldest and moves them to the done list, wait() wakes the reader and DQBUF
 * hands them out. One mutex guards this state, and wait() blocks without it so that deliver() can
 * get in. Many calls are also logged as text, for tests to check their order.
 */
#include "ScriptedV4l2.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tessora::testing {

namespace {

// REQBUFS grants this number whatever non-zero count was asked for, so callers must use the count
// they get back.
constexpr std::uint32_t bufferCount = 4;
// Offsets are just tokens that carry the buffer index from QUERYBUF to map(): buffer 3 gets 12288,
// and 12288 / 4096 is 3 again. They say nothing about the buffer's size.
constexpr std::uint32_t offsetStep = 4096;

std::string fourccText(std::uint32_t code) {
    std::string text;
    // A fourcc holds its first character in the lowest byte, so the shifts run upwards and the
    // YUYV code comes out as "YUYV".
    for (int shift = 0; shift < 32; shift += 8) text += static_cast<char>((code >> shift) & 0xff);
    return text;
}

void copyText(__u8* target, std::size_t size, const std::string& text) {
    std::memset(target, 0, size);
    // Copies at most size - 1 bytes, so the zero from the memset above always ends the text, even
    // if it was cut.
    std::memcpy(target, text.data(), std::min(size - 1, text.size()));
}

}  // namespace

v4l2_frmsizeenum discreteSize(std::uint32_t width, std::uint32_t height) {
    v4l2_frmsizeenum size{};
    size.type = V4L2_FRMSIZE_TYPE_DISCRETE;
    size.discrete = {width, height};
    return size;
}

v4l2_frmsizeenum stepwiseSize(std::uint32_t minWidth, std::uint32_t maxWidth, std::uint32_t stepWidth,
                              std::uint32_t minHeight, std::uint32_t maxHeight,
                              std::uint32_t stepHeight) {
    v4l2_frmsizeenum size{};
    size.type = V4L2_FRMSIZE_TYPE_STEPWISE;
    // The order is that of the kernel struct: minimum, maximum and step of the width, then the
    // same for the height.
    size.stepwise = {minWidth, maxWidth, stepWidth, minHeight, maxHeight, stepHeight};
    return size;
}

v4l2_frmivalenum discreteInterval(std::uint32_t numerator, std::uint32_t denominator) {
    v4l2_frmivalenum interval{};
    interval.type = V4L2_FRMIVAL_TYPE_DISCRETE;
    interval.discrete = {numerator, denominator};
    return interval;
}

// Intervals are seconds per frame, so the minimum is the fastest rate: 1/30 to 1/5 means 5 to 30
// frames a second.
v4l2_frmivalenum stepwiseInterval(std::uint32_t minNumerator, std::uint32_t minDenominator,
                                  std::uint32_t maxNumerator, std::uint32_t maxDenominator) {
    v4l2_frmivalenum interval{};
    interval.type = V4L2_FRMIVAL_TYPE_STEPWISE;
    interval.stepwise.min = {minNumerator, minDenominator};
    interval.stepwise.max = {maxNumerator, maxDenominator};
    interval.stepwise.step = {1, 1000};
    return interval;
}

// Non-blocking, because DQBUF reads it while holding the mutex and must not wait there when the
// counter is already zero.
ScriptedV4l2::ScriptedV4l2() : m_readyFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
ScriptedV4l2::~ScriptedV4l2() { ::close(m_readyFd); }

void ScriptedV4l2::add(ScriptedNode node) {
    std::lock_guard lock(sperre);
    State state;
    state.script = std::move(node);
    m_states.push_back(std::move(state));
}

std::vector<V4l2Node> ScriptedV4l2::nodes() {
    std::lock_guard lock(sperre);
    std::vector<V4l2Node> all;
    for (const State& state : m_states) all.push_back(state.script.node);
    return all;
}

int ScriptedV4l2::open(const std::string& devnode) {
    std::lock_guard lock(sperre);
    for (std::size_t i = 0; i < m_states.size(); ++i) {
        if (m_states[i].script.node.devnode != devnode) continue;
        // Stores the index rather than a pointer, so an open descriptor still finds its node after
        // add() has made the list grow. Opening a node twice gives two numbers for the same State.
        m_fds[m_nextFd] = i;
        m_calls.push_back("open " + devnode);
        return m_nextFd++;
    }
    // Errors come back as negative errno values, here and in the other calls, instead of through
    // errno.
    return -ENOENT;
}

void ScriptedV4l2::close(int fd) {
    std::lock_guard lock(sperre);
    // Forgets just the number. The node's format, buffers and streaming flag stay in its State.
    m_fds.erase(fd);
    m_calls.push_back("close");
}

// Takes no lock itself, so callers must hold the mutex and use the pointer only while they do.
ScriptedV4l2::State* ScriptedV4l2::stateFor(int fd) {
    const auto found = m_fds.find(fd);
    return found != m_fds.end() ? &m_states[found->second] : nullptr;
}

// Answers the three listing requests one entry at a time, as V4L2 does: the caller counts the
// index up from 0 until -EINVAL marks the end.
int ScriptedV4l2::enumerate(State& state, unsigned long request, void* argument) {
    const std::vector<ScriptedFormat>& formats = state.script.formats;
    if (request == VIDIOC_ENUM_FMT) {
        // Lets a test run out of memory in the middle of a listing. The caller's lock is released
        // as the exception passes through.
        if (state.script.listingThrows) throw std::bad_alloc();
        auto* description = static_cast<v4l2_fmtdesc*>(argument);
        if (description->index >= formats.size()) return -EINVAL;
        description->pixelformat = formats[description->index].pixelformat;
        return 0;
    }
    // Sizes and intervals are listed per pixel format, and each request carries it in its own
    // struct type.
    const auto pixelFormat = request == VIDIOC_ENUM_FRAMESIZES
                                 ? static_cast<v4l2_frmsizeenum*>(argument)->pixel_format
                                 : static_cast<v4l2_frmivalenum*>(argument)->pixel_format;
    const auto format = std::find_if(formats.begin(), formats.end(), [&](const ScriptedFormat& f) {
        return f.pixelformat == pixelFormat;
    });
    if (format == formats.end()) return -EINVAL;
    if (request == VIDIOC_ENUM_FRAMESIZES) {
        auto* size = static_cast<v4l2_frmsizeenum*>(argument);
        if (size->index >= format->sizes.size()) return -EINVAL;
        // The scripted entry overwrites the whole struct, including the index the caller counts
        // with, so the index and pixel format are put back afterwards.
        const std::uint32_t index = size->index;
        *size = format->sizes[index];
        size->index = index;
        size->pixel_format = pixelFormat;
        return 0;
    }
    auto* interval = static_cast<v4l2_frmivalenum*>(argument);
    // Intervals are found by the exact width and height, so a size without an entry of its own has
    // none, even if it lies within a stepwise range.
    const auto list = format->intervals.find({interval->width, interval->height});
    if (list == format->intervals.end() || interval->index >= list->second.size()) return -EINVAL;
    // As with sizes, the fields that made up the question are kept aside and restored after the
    // entry is copied over them.
    const v4l2_frmivalenum asked = *interval;
    *interval = list->second[asked.index];
    interval->index = asked.index;
    interval->pixel_format = asked.pixel_format;
    interval->width = asked.width;
    interval->height = asked.height;
    return 0;
}

int ScriptedV4l2::ioctl(int fd, unsigned long request, void* argument) {
    std::lock_guard lock(sperre);
    State* state = stateFor(fd);
    if (state == nullptr) return -EBADF;
    switch (request) {
        case VIDIOC_QUERYCAP: {
            auto* capability = static_cast<v4l2_capability*>(argument);
            // The extra flag tells the caller that device_caps is filled in and describes this
            // node.
            capability->capabilities = state->script.deviceCaps | V4L2_CAP_DEVICE_CAPS;
            capability->device_caps = state->script.deviceCaps;
            copyText(capability->card, sizeof capability->card, state->script.card);
            copyText(capability->bus_info, sizeof capability->bus_info, state->script.busInfo);
            return 0;
        }
        case VIDIOC_ENUM_FMT:
        case VIDIOC_ENUM_FRAMESIZES:
        case VIDIOC_ENUM_FRAMEINTERVALS: return enumerate(*state, request, argument);
        case VIDIOC_S_FMT: {
            auto& pix = static_cast<v4l2_format*>(argument)->fmt.pix;
            // Logged before the scripted error is looked at, so a refused attempt shows up in
            // calls() too.
            m_calls.push_back("S_FMT " + fourccText(pix.pixelformat) + " " +
                              std::to_string(pix.width) + "x" + std::to_string(pix.height));
            // Returns before the state is touched, so the previous format stays in force.
            if (state->script.setFormatError != 0) return state->script.setFormatError;
            // YUYV takes two bytes per pixel and NV12 one per pixel in its Y plane, so a width of
            // 640 gives 1280 and 640. Other formats report 0, as compressed ones have no fixed row
            // length.
            pix.bytesperline = pix.pixelformat == V4L2_PIX_FMT_YUYV   ? pix.width * 2
                               : pix.pixelformat == V4L2_PIX_FMT_NV12 ? pix.width
                                                                      : 0;
            // NV12 needs one and a half bytes per pixel and the rest get two: 640x480 gives 460800
            // and 614400.
            pix.sizeimage = pix.pixelformat == V4L2_PIX_FMT_NV12 ? pix.width * pix.height * 3 / 2
                                                                 : pix.width * pix.height * 2;
            pix.colorspace = V4L2_COLORSPACE_SRGB;
            pix.xfer_func = V4L2_XFER_FUNC_SRGB;
            pix.ycbcr_enc = V4L2_YCBCR_ENC_601;
            // Kept with the values filled in above, for G_FMT to return and for REQBUFS to size
            // the buffers by.
            state->format = pix;
            return 0;
        }
        case VIDIOC_G_FMT: static_cast<v4l2_format*>(argument)->fmt.pix = state->format; return 0;
        case VIDIOC_S_PARM: {
            const v4l2_fract asked = static_cast<v4l2_streamparm*>(argument)->parm.capture.timeperframe;
            m_calls.push_back("S_PARM " + std::to_string(asked.numerator) + "/" +
                              std::to_string(asked.denominator));
            // Any interval is accepted unchanged, so G_PARM returns exactly what was last asked
            // for.
            state->timePerFrame = asked;
            return 0;
        }
        case VIDIOC_G_PARM: {
            auto& capture = static_cast<v4l2_streamparm*>(argument)->parm.capture;
            capture.capability = V4L2_CAP_TIMEPERFRAME;
            capture.timeperframe = state->timePerFrame;
            return 0;
        }
        case VIDIOC_REQBUFS: {
            auto* request = static_cast<v4l2_requestbuffers*>(argument);
            m_calls.push_back("REQBUFS " + std::to_string(request->count));
            // A new request drops the old buffers together with their contents, so addresses
            // handed out by map() earlier are no longer valid.
            state->queued.clear();
            state->done.clear();
            state->memory.clear();
            // A count of 0 means just freeing, which the lines above have done.
            if (request->count == 0) return 0;
            request->count = bufferCount;
            state->memory.assign(bufferCount, std::vector<std::uint8_t>(state->format.sizeimage));
            return 0;
        }
        case VIDIOC_QUERYBUF: {
            auto* buffer = static_cast<v4l2_buffer*>(argument);
            if (buffer->index >= state->memory.size()) return -EINVAL;
            buffer->length = static_cast<std::uint32_t>(state->memory[buffer->index].size());
            buffer->m.offset = buffer->index * offsetStep;
            return 0;
        }
        case VIDIOC_QBUF:
            // Kept in the order of queuing, because deliver() fills from the front.
            state->queued.push_back(static_cast<v4l2_buffer*>(argument)->index);
            return 0;
        case VIDIOC_DQBUF: {
            // With nothing left, the read resets the event counter and wait() blocks again. It
            // happens under the mutex, so a delivery cannot slip in between the empty check and
            // the reset and lose its wake-up.
            if (state->done.empty()) {
                std::uint64_t count = 0;
                [[maybe_unused]] const auto read = ::read(m_readyFd, &count, sizeof count);
                return -EAGAIN;
            }
            *static_cast<v4l2_buffer*>(argument) = state->done.front();
            state->done.erase(state->done.begin());
            return 0;
        }
        case VIDIOC_STREAMON:
            m_calls.push_back("STREAMON");
            state->streaming = true;
            return 0;
        case VIDIOC_STREAMOFF:
            m_calls.push_back("STREAMOFF");
            state->streaming = false;
            // As in V4L2, stopping takes back the queued and filled buffers. They must be queued
            // again before a later stream can deliver.
            state->queued.clear();
            state->done.clear();
            return 0;
        // The kernel's answer for a request that a device does not know.
        default: return -ENOTTY;
    }
}

int ScriptedV4l2::map(int fd, std::size_t length, std::uint32_t offset, void** address) {
    std::lock_guard lock(sperre);
    State* state = stateFor(fd);
    // Undoes the multiplication from QUERYBUF: offset 8192 is buffer 2. An index past the end, or
    // a length greater than the buffer, is refused below.
    const std::uint32_t index = offset / offsetStep;
    if (state == nullptr || index >= state->memory.size() || length > state->memory[index].size()) {
        return -EINVAL;
    }
    m_calls.push_back("mmap " + std::to_string(index));
    *address = state->memory[index].data();
    return 0;
}

void ScriptedV4l2::unmap(void*, std::size_t) {
    std::lock_guard lock(sperre);
    // Frees nothing, since the memory belongs to the node's State. The entry lets a test match it
    // against the mmap calls.
    m_calls.push_back("munmap");
}

// Returns 1 when frames may be ready, 0 when woken through wakeFd, or a negative errno. There is
// no timeout, so a write to wakeFd is the way to end a wait without frames.
int ScriptedV4l2::wait(int, int wakeFd) {
    pollfd watched[2] = {{m_readyFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    while (true) {
        const int ready = ::poll(watched, 2, -1);
        // A signal can interrupt poll() without either descriptor being ready, so the wait starts
        // again.
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return -errno;
        // Checked first, so a request to stop wins when frames are ready at the same moment.
        if (watched[1].revents != 0) return 0;
        if (watched[0].revents != 0) return 1;
    }
}

bool ScriptedV4l2::deliver(const std::vector<Arrival>& arrivals) {
    std::lock_guard lock(sperre);
    const auto streaming = std::find_if(m_states.begin(), m_states.end(),
                                        [](const State& state) { return state.streaming; });
    // Tested for the whole batch before a buffer is moved: three arrivals with two queued buffers
    // deliver nothing and return false. The test can then try again once the reader has returned
    // its buffers.
    if (streaming == m_states.end() || streaming->queued.size() < arrivals.size()) return false;
    for (const Arrival& arrival : arrivals) {
        const std::uint32_t index = streaming->queued.front();
        streaming->queued.erase(streaming->queued.begin());
        std::vector<std::uint8_t>& memory = streaming->memory[index];
        // One value throughout the buffer lets a test recognise the frame by any of its bytes.
        std::fill(memory.begin(), memory.end(), arrival.fill);
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = index;
        buffer.bytesused = static_cast<std::uint32_t>(memory.size());
        buffer.sequence = arrival.sequence;
        buffer.flags = arrival.flags;
        buffer.timestamp.tv_sec = static_cast<time_t>(arrival.timestamp);
        // Splits the seconds: 2.25 becomes 2 s and 250000 µs. Rounding keeps a fraction stored
        // slightly too low from losing a microsecond.
        buffer.timestamp.tv_usec =
            static_cast<suseconds_t>(std::lround((arrival.timestamp - std::floor(arrival.timestamp)) * 1e6));
        streaming->done.push_back(buffer);
    }
    const std::uint64_t one = 1;
    // A single wake-up covers the whole batch, so the reader has to call DQBUF until it gets
    // -EAGAIN.
    [[maybe_unused]] const auto written = ::write(m_readyFd, &one, sizeof one);
    return true;
}

std::vector<std::string> ScriptedV4l2::calls() const {
    std::lock_guard lock(sperre);
    // Returns a copy made under the lock, so the test can look through it while the capture goes
    // on adding calls.
    return m_calls;
}

v4l2_pix_format ScriptedV4l2::format(const std::string& devnode) const {
    std::lock_guard lock(sperre);
    for (const State& state : m_states) {
        if (state.script.node.devnode == devnode) return state.format;
    }
    // An unknown node gives a zeroed format, where width 0 tells it apart from one that was set.
    return {};
}

v4l2_fract ScriptedV4l2::timePerFrame(const std::string& devnode) const {
    std::lock_guard lock(sperre);
    for (const State& state : m_states) {
        if (state.script.node.devnode == devnode) return state.timePerFrame;
    }
    // For an unknown node, 0/0, which is not a usable interval.
    return {0, 0};
}

int ScriptedV4l2::openFds() const {
    std::lock_guard lock(sperre);
    // Back at 0 once each opened descriptor has been closed, so a test can check for leaks.
    return static_cast<int>(m_fds.size());
}

}  // namespace tessora::testing
