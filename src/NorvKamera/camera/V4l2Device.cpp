/*
 * Drives one opened V4L2 camera from format negotiation to converted NV12 frames. applyFormat
 * stores what the driver granted in m_format, and beginStream uses it to check the buffer sizes
 * and shape the pool, so a format has to be in place before buffers are requested; startStreaming
 * adopts the driver's current one when none was applied. The reader runs readLoop, which picks a
 * buffer for handOn, and each buffer taken from the driver goes back through requeue. endStream
 * undoes beginStream in a fixed order: wake and join the reader, stop the driver, then release the
 * memory the reader was using.
 */
#include "NorvKamera/camera/V4l2Device.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

#include <sys/eventfd.h>
#include <unistd.h>

#include "base/Log.h"

namespace tessora {

namespace {

constexpr base::Log log{"software.ombrelon.tessora", "capture"};

// Both the number asked of the driver and the cap on how many are mapped, since a driver may grant
// fewer or more.
constexpr std::uint32_t bufferCount = 4;
// A driver whose sequence jumps wildly must not keep the reader counting for minutes.
constexpr std::uint32_t maxGapDrops = 1024;

// Null marks a value without a name here, which nameOr then prints as its number; the driver's
// default shows as a dash. transferName and encodingName keep the same convention.
const char* colorspaceName(std::uint32_t value) {
    switch (value) {
        case V4L2_COLORSPACE_DEFAULT: return "–";
        case V4L2_COLORSPACE_SMPTE170M: return "SMPTE170M";
        case V4L2_COLORSPACE_SMPTE240M: return "SMPTE240M";
        case V4L2_COLORSPACE_REC709: return "REC709";
        case V4L2_COLORSPACE_BT878: return "BT878";
        case V4L2_COLORSPACE_470_SYSTEM_M: return "470_SYSTEM_M";
        case V4L2_COLORSPACE_470_SYSTEM_BG: return "470_SYSTEM_BG";
        case V4L2_COLORSPACE_JPEG: return "JPEG";
        case V4L2_COLORSPACE_SRGB: return "SRGB";
        case V4L2_COLORSPACE_OPRGB: return "OPRGB";
        case V4L2_COLORSPACE_BT2020: return "BT2020";
        case V4L2_COLORSPACE_RAW: return "RAW";
        case V4L2_COLORSPACE_DCI_P3: return "DCI_P3";
        default: return nullptr;
    }
}

const char* transferName(std::uint32_t value) {
    switch (value) {
        case V4L2_XFER_FUNC_DEFAULT: return "–";
        case V4L2_XFER_FUNC_709: return "709";
        case V4L2_XFER_FUNC_SRGB: return "SRGB";
        case V4L2_XFER_FUNC_OPRGB: return "OPRGB";
        case V4L2_XFER_FUNC_SMPTE240M: return "SMPTE240M";
        case V4L2_XFER_FUNC_NONE: return "NONE";
        case V4L2_XFER_FUNC_DCI_P3: return "DCI_P3";
        case V4L2_XFER_FUNC_SMPTE2084: return "SMPTE2084";
        default: return nullptr;
    }
}

const char* encodingName(std::uint32_t value) {
    switch (value) {
        case V4L2_YCBCR_ENC_DEFAULT: return "–";
        case V4L2_YCBCR_ENC_601: return "601";
        case V4L2_YCBCR_ENC_709: return "709";
        case V4L2_YCBCR_ENC_XV601: return "XV601";
        case V4L2_YCBCR_ENC_XV709: return "XV709";
        case V4L2_YCBCR_ENC_SYCC: return "SYCC";
        case V4L2_YCBCR_ENC_BT2020: return "BT2020";
        case V4L2_YCBCR_ENC_BT2020_CONST_LUM: return "BT2020_CONST_LUM";
        case V4L2_YCBCR_ENC_SMPTE240M: return "SMPTE240M";
        default: return nullptr;
    }
}

// An unknown value stays visible in the text: a colorspace of 99 comes out as "99".
std::string nameOr(const char* name, std::uint32_t value) {
    return name != nullptr ? std::string(name) : std::to_string(value);
}

// The inverse of cameraPixelFormat. The return after the switch only serves a value outside the
// enumerators.
std::uint32_t pixelFormatCode(CameraPixelFormat format) {
    switch (format) {
        case CameraPixelFormat::nv12: return V4L2_PIX_FMT_NV12;
        case CameraPixelFormat::yuyv: return V4L2_PIX_FMT_YUYV;
        case CameraPixelFormat::mjpg: return V4L2_PIX_FMT_MJPEG;
    }
    return V4L2_PIX_FMT_YUYV;
}

// Bytes one uncompressed picture of the negotiated format occupies in a driver buffer.
std::size_t pictureBytes(const v4l2_pix_format& format) {
    // NV12 has a full luma plane followed by a chroma plane of half the rows, so 480 lines take
    // 720 rows. With a stride of 640 that is 460800 bytes; YUYV at 640x480 with a stride of 1280
    // needs 1280 * 480 = 614400. The arithmetic is done in size_t, not in the 32 bits of the
    // fields.
    const std::size_t rows = format.pixelformat == V4L2_PIX_FMT_NV12
                                 ? std::size_t{format.height} * 3 / 2
                                 : std::size_t{format.height};
    return std::size_t{format.bytesperline} * rows;
}

// Seconds on the monotonic clock, so 12 s and 500000 µs give 12.5. A stamp from another or an
// unknown clock cannot be compared with that, so it becomes NaN, which whoever receives the frame
// has to test for.
double presentationTime(const v4l2_buffer& buffer) {
    if ((buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) != V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return static_cast<double>(buffer.timestamp.tv_sec) +
           static_cast<double>(buffer.timestamp.tv_usec) * 1e-6;
}

}  // namespace

// Doubles as the test for a usable format: applyFormat and startStreaming refuse a camera whose
// code gives nullopt here.
std::optional<CameraPixelFormat> cameraPixelFormat(std::uint32_t code) {
    switch (code) {
        case V4L2_PIX_FMT_NV12: return CameraPixelFormat::nv12;
        case V4L2_PIX_FMT_YUYV: return CameraPixelFormat::yuyv;
        case V4L2_PIX_FMT_MJPEG: return CameraPixelFormat::mjpg;
        default: return std::nullopt;
    }
}

// A fourcc keeps its first character in the lowest byte, so shifting by 0, 8, 16 and 24 reads it
// in order. A YUYV camera at 640x480 with sRGB colours and defaults for the rest gives "YUYV
// 640x480 SRGB/–/–".
std::string v4l2FormatText(const v4l2_pix_format& format) {
    std::string text;
    for (int shift = 0; shift < 32; shift += 8) {
        text += static_cast<char>((format.pixelformat >> shift) & 0xff);
    }
    text += " " + std::to_string(format.width) + "x" + std::to_string(format.height) + " ";
    text += nameOr(colorspaceName(format.colorspace), format.colorspace) + "/" +
            nameOr(transferName(format.xfer_func), format.xfer_func) + "/" +
            nameOr(encodingName(format.ycbcr_enc), format.ycbcr_enc);
    return text;
}

base::Expected<std::unique_ptr<V4l2Device>, std::error_code> V4l2Device::create(
    std::shared_ptr<V4l2System> system, int fd, std::string id) {
    // Non-blocking, so the read in endStream that empties the counter can never hang.
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        system->close(fd);
        return base::unexpected(posixError(error));
    }
    // The constructor is private, so make_unique could not call it. From here on the device owns
    // both descriptors.
    return std::unique_ptr<V4l2Device>(new V4l2Device(std::move(system), fd, wakeFd, std::move(id)));
}

V4l2Device::V4l2Device(std::shared_ptr<V4l2System> system, int fd, int wakeFd, std::string id)
    : m_system(std::move(system)), m_fd(fd), m_wakeFd(wakeFd), m_id(std::move(id)) {}

V4l2Device::~V4l2Device() {
    // The reader polls both descriptors, so it must be gone before either is closed.
    stopStreaming();
    m_system->close(m_fd);
    ::close(m_wakeFd);
}

base::Expected<void, std::error_code> V4l2Device::applyFormat(
    const CameraFormat& format, std::optional<FrameInterval> frameDuration) {
    // Remembered now because endStream clears m_streaming. Each error return below comes after
    // that, so a change that fails on a running camera leaves it stopped, with isStreaming()
    // false.
    const bool restart = m_streaming;
    // buffers of the old size must go before the driver takes a new one
    if (restart) endStream();

    v4l2_format requested{};
    requested.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    requested.fmt.pix.width = static_cast<std::uint32_t>(format.width);
    requested.fmt.pix.height = static_cast<std::uint32_t>(format.height);
    requested.fmt.pix.pixelformat = pixelFormatCode(format.pixelFormat);
    requested.fmt.pix.field = V4L2_FIELD_NONE;
    // S_FMT is a negotiation: the driver may adjust size, format and stride and writes its choice
    // back into the same struct. Everything after this works with the granted values, not the
    // requested ones.
    if (const int status = m_system->ioctl(m_fd, VIDIOC_S_FMT, &requested); status != 0) {
        return base::unexpected(posixError(status));
    }
    const v4l2_pix_format& granted = requested.fmt.pix;
    // NV12 needs even sides, and only our three formats can be converted
    if (!cameraPixelFormat(granted.pixelformat) || granted.width == 0 || granted.height == 0 ||
        granted.width % 2 != 0 || granted.height % 2 != 0) {
        return base::unexpected(posixError(EINVAL));
    }
    // Stored only once the checks have passed, so a refused format leaves the previous m_format,
    // or the zero width that startStreaming takes as "never configured".
    m_format = granted;
    // The stride is raised to at least one full row, so pictureBytes and the converter never work
    // with rows that overlap. A YUYV width of 640 needs 1280 bytes, even if the driver reports 0.
    // MJPEG has no rows to measure.
    if (m_format.pixelformat == V4L2_PIX_FMT_YUYV) {
        m_format.bytesperline = std::max(m_format.bytesperline, m_format.width * 2);
    } else if (m_format.pixelformat == V4L2_PIX_FMT_NV12) {
        m_format.bytesperline = std::max(m_format.bytesperline, m_format.width);
    }
    m_formatText = v4l2FormatText(m_format);

    // Comes after the format, since a driver may reset its frame interval when the format changes.
    // Without a valid duration the driver keeps its own rate.
    if (frameDuration && frameDuration->isValid()) {
        v4l2_streamparm parameters{};
        parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        parameters.parm.capture.timeperframe = {frameDuration->numerator,
                                                frameDuration->denominator};
        if (const int status = m_system->ioctl(m_fd, VIDIOC_S_PARM, &parameters); status != 0) {
            return base::unexpected(posixError(status));
        }
    }
    if (restart) return beginStream();
    return {};
}

base::Expected<void, std::error_code> V4l2Device::startStreaming(CameraStreamEvents events) {
    // A second start succeeds without effect; the events given to the first stay in use.
    if (m_streaming) return {};
    // Set before the reader exists, so it can use them without a lock.
    m_events = std::move(events);
    if (m_format.width == 0) {
        // never configured: stream what the driver has
        v4l2_format current{};
        current.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (const int status = m_system->ioctl(m_fd, VIDIOC_G_FMT, &current); status != 0) {
            return base::unexpected(posixError(status));
        }
        CameraFormat format{};
        const auto known = cameraPixelFormat(current.fmt.pix.pixelformat);
        if (!known) return base::unexpected(posixError(EINVAL));
        format.pixelFormat = *known;
        format.width = static_cast<int>(current.fmt.pix.width);
        format.height = static_cast<int>(current.fmt.pix.height);
        // m_streaming is still false here, so applyFormat only negotiates and does not start a
        // stream of its own. Going through it also applies the even-size check and the stride
        // correction to the driver's current format.
        if (auto applied = applyFormat(format, std::nullopt); !applied) return applied;
    }
    return beginStream();
}

// Order matters: request, map and queue the buffers, make the pool, switch the driver on, and only
// then start the reader. Until STREAMON succeeds, a failure needs no more than releaseBuffers to
// undo it.
base::Expected<void, std::error_code> V4l2Device::beginStream() {
    v4l2_requestbuffers request{};
    request.count = bufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (const int status = m_system->ioctl(m_fd, VIDIOC_REQBUFS, &request); status != 0) {
        return base::unexpected(posixError(status));
    }
    // Gives back whatever has been mapped so far, so a failed start leaves no mapping or pool
    // behind and may be tried again.
    auto fail = [&](int error) {
        releaseBuffers();
        return base::unexpected(posixError(error));
    };
    if (request.count == 0) return fail(ENOMEM);
    // A compressed picture has no fixed size, so for MJPEG any non-empty buffer will do; handOn
    // limits the read to the bytes actually filled.
    const std::size_t needed =
        m_format.pixelformat == V4L2_PIX_FMT_MJPEG ? 1 : pictureBytes(m_format);
    for (std::uint32_t index = 0; index < std::min(request.count, bufferCount); ++index) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = index;
        if (const int status = m_system->ioctl(m_fd, VIDIOC_QUERYBUF, &buffer); status != 0) {
            return fail(status);
        }
        // the reader converts whole pictures straight from the mapping
        if (buffer.length < needed) return fail(EINVAL);
        void* address = nullptr;
        if (const int status = m_system->map(m_fd, buffer.length, buffer.m.offset, &address);
            status != 0) {
            return fail(status);
        }
        // The position in m_buffers must equal the driver's buffer index, because handOn looks the
        // mapping up by that index.
        m_buffers.push_back({address, buffer.length});
    }
    // The driver can only fill buffers it has been given, so all of them are queued before
    // streaming begins.
    for (std::uint32_t index = 0; index < m_buffers.size(); ++index) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = index;
        if (const int status = m_system->ioctl(m_fd, VIDIOC_QBUF, &buffer); status != 0) {
            return fail(status);
        }
    }
    auto pool = nv12Pool(static_cast<int>(m_format.width), static_cast<int>(m_format.height));
    if (!pool) return fail(pool.error().value());
    m_pool = std::move(*pool);
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (const int status = m_system->ioctl(m_fd, VIDIOC_STREAMON, &type); status != 0) {
        return fail(status);
    }
    // The driver counts afresh for a new stream; comparing with the old stream's last number could
    // report drops that never happened.
    m_lastSequence.reset();
    m_reader = std::make_unique<base::SerialQueue>("software.ombrelon.tessora.capture");
    // One task that occupies the queue for the whole stream and ends only when woken or when the
    // camera fails.
    m_reader->post([this] { readLoop(); });
    m_streaming = true;
    return {};
}

void V4l2Device::stopStreaming() {
    if (m_streaming) endStream();
}

// Also right after the reader has ended by itself on a camera error: the wake-up then has no
// listener, and the rest cleans up as usual.
void V4l2Device::endStream() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(m_wakeFd, &one, sizeof one);
    // joined before anything it reads goes away
    m_reader.reset();
    // Takes every buffer back from the driver, so it no longer writes into the memory about to be
    // unmapped.
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    m_system->ioctl(m_fd, VIDIOC_STREAMOFF, &type);
    releaseBuffers();
    // Polling does not consume the wake-up. Were the counter left at 1, the next stream's first
    // wait would report a stop at once and its reader would end without a frame.
    std::uint64_t count = 0;
    [[maybe_unused]] const auto read = ::read(m_wakeFd, &count, sizeof count);
    m_streaming = false;
}

// Serves both a failed start and a normal stop. The mappings go first, as a driver may refuse to
// free buffers that are still mapped; a count of 0 then frees them.
void V4l2Device::releaseBuffers() {
    for (const Mapping& mapping : m_buffers) m_system->unmap(mapping.address, mapping.length);
    m_buffers.clear();
    m_pool.reset();
    v4l2_requestbuffers none{};
    none.count = 0;
    none.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    none.memory = V4L2_MEMORY_MMAP;
    // lets other programs configure the camera again
    m_system->ioctl(m_fd, VIDIOC_REQBUFS, &none);
}

// Asks the driver instead of reading m_format, so it also answers before any format was applied.
// The two queries are independent: one that fails, or an invalid interval, leaves its fields at
// their defaults.
ActiveCameraFormat V4l2Device::activeFormat() const {
    ActiveCameraFormat active;
    v4l2_format current{};
    current.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (m_system->ioctl(m_fd, VIDIOC_G_FMT, &current) == 0) {
        active.width = static_cast<int>(current.fmt.pix.width);
        active.height = static_cast<int>(current.fmt.pix.height);
    }
    v4l2_streamparm parameters{};
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (m_system->ioctl(m_fd, VIDIOC_G_PARM, &parameters) == 0) {
        const FrameInterval duration{parameters.parm.capture.timeperframe.numerator,
                                     parameters.parm.capture.timeperframe.denominator};
        if (duration.isValid()) active.minFrameDuration = duration;
    }
    return active;
}

// Once queued, the buffer may be overwritten at any moment, so callers must have finished with its
// mapping.
void V4l2Device::requeue(std::uint32_t index) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = index;
    // a buffer the driver refuses is lost to this stream; the others keep it going
    m_system->ioctl(m_fd, VIDIOC_QBUF, &buffer);
}

// Each round waits, empties the driver's queue, reports and requeues what is not wanted, and
// converts at most one picture. Under load this trades frames for low delay: a slow consumer gets
// the latest picture, not a growing backlog.
void V4l2Device::readLoop() {
    std::vector<v4l2_buffer> ready;
    ready.reserve(m_buffers.size());
    while (true) {
        const int woken = m_system->wait(m_fd, m_wakeFd);
        if (woken == 0) return;
        if (woken < 0) {
            log.error("Kamera liefert nicht mehr: %{public}s %{public}s", m_id,
                      std::error_code(-woken, std::generic_category()).message());
            return;
        }
        ready.clear();
        int failure = 0;
        // The descriptor is non-blocking, so EAGAIN says that the queue is empty. The limit keeps
        // a fast driver from holding the reader in this loop.
        while (ready.size() < m_buffers.size()) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            const int status = m_system->ioctl(m_fd, VIDIOC_DQBUF, &buffer);
            if (status != 0) {
                if (status != -EAGAIN) failure = status;
                break;
            }
            // never index past our mappings, whatever the driver says
            if (buffer.index < m_buffers.size()) ready.push_back(buffer);
        }
        // A failure counts only when nothing was dequeued. Otherwise the pictures already taken
        // are dealt with first, and a lasting error shows up again in the next round.
        if (ready.empty()) {
            if (failure != 0) {
                log.error("Kamera liefert nicht mehr: %{public}s %{public}s", m_id,
                          std::error_code(-failure, std::generic_category()).message());
                return;
            }
            continue;
        }

        // the newest picture without an error flag is the one handed on
        std::optional<std::size_t> newest;
        // Searches from the back, as the driver hands buffers out oldest first. If all are
        // flagged, newest stays empty and nothing is handed on.
        for (std::size_t i = ready.size(); i-- > 0;) {
            if ((ready[i].flags & V4L2_BUF_FLAG_ERROR) == 0) {
                newest = i;
                break;
            }
        }
        for (std::size_t i = 0; i < ready.size(); ++i) {
            const std::uint32_t sequence = ready[i].sequence;
            // A jump from 7 to 10 means 8 and 9 were lost: 10 - 7 - 1 = 2 drops. The first buffer
            // of a stream has nothing to compare with, and a repeated or lower number reports
            // none.
            if (m_lastSequence && sequence > *m_lastSequence + 1) {
                const std::uint32_t missed = std::min(sequence - *m_lastSequence - 1, maxGapDrops);
                for (std::uint32_t k = 0; k < missed; ++k) m_events.onDrop("keine Puffer");
            }
            m_lastSequence = sequence;
            // Kept back until the loop is done, so the drops of a round are reported before its
            // frame. With buffers good, good, flagged, the first is "zu spät", the third
            // "Unterbrechung", and the second goes to handOn.
            if (newest && i == *newest) continue;
            m_events.onDrop((ready[i].flags & V4L2_BUF_FLAG_ERROR) != 0 ? "Unterbrechung"
                                                                         : "zu spät");
            requeue(ready[i].index);
        }
        if (newest) handOn(ready[*newest]);
    }
}

// Whatever the outcome, the buffer is requeued exactly once, and either one frame or one drop is
// reported.
void V4l2Device::handOn(const v4l2_buffer& buffer) {
    // An empty pool means that earlier frames are still in use further on. The picture is dropped
    // instead of waited for, so the driver gets its buffer back at once.
    auto target = m_pool->take();
    if (!target) {
        requeue(buffer.index);
        m_events.onDrop("keine Puffer");
        return;
    }
    const Mapping& mapping = m_buffers[buffer.index];
    const auto* data = static_cast<const std::uint8_t*>(mapping.address);
    const int width = static_cast<int>(m_format.width);
    const int height = static_cast<int>(m_format.height);
    base::Expected<void, std::string> converted;
    switch (m_format.pixelformat) {
        case V4L2_PIX_FMT_YUYV:
            converted = m_converter.fromYuyv(data, m_format.bytesperline, width, height, *target);
            break;
        case V4L2_PIX_FMT_NV12:
            converted = m_converter.fromNv12(data, m_format.bytesperline, width, height, *target);
            break;
        default:
            // bytesused comes from the driver, so it is capped at the mapping's length to keep the
            // decoder from reading beyond it.
            converted = m_converter.fromMjpeg(data, std::min<std::size_t>(buffer.bytesused,
                                                                          mapping.length),
                                              *target);
            break;
    }
    // The pixels now live in the target, so the driver gets its buffer back before the callbacks
    // run, however long they take. The timestamp is still valid below, because `buffer` is our
    // copy of the driver's record.
    requeue(buffer.index);
    if (!converted) {
        m_events.onDrop(converted.error());
        return;
    }
    m_events.onFrame(CapturedFrame{std::move(*target), presentationTime(buffer), m_formatText, {}});
}

}  // namespace tessora
