/*
 * Writes pictures as YUYV to a V4L2 output node and learns from the driver's events whether anyone
 * reads it. open() picks and checks the node, hands the descriptor to the new object and
 * subscribes to the reader count. From then on the loop calls readEvents(), which reports through
 * onWatched, while send() sets the format when it changes, converts into one reused buffer and
 * writes that. Device access goes through the V4l2Calls hooks, whose open and write return a
 * negative errno on failure.
 */
#include "camera-extension/LoopbackOutput.h"

#include <cerrno>
#include <cstring>

#include <linux/videodev2.h>

#include "base/Log.h"

namespace tessora::camera {

namespace {

constexpr base::Log log{"software.ombrelon.tessora.extension", "provider"};

// The card field has a fixed size, so the length is bounded by the array and not by a terminator
// alone.
std::string cardOf(const v4l2_capability& capability) {
    const auto* text = reinterpret_cast<const char*>(capability.card);
    return std::string(text, strnlen(text, sizeof(capability.card)));
}

// With V4L2_CAP_DEVICE_CAPS set, capabilities describes the whole device and device_caps this one
// node; only the node's own ability to take output counts here.
bool takesOutput(const v4l2_capability& capability) {
    const std::uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) != 0
                                   ? capability.device_caps
                                   : capability.capabilities;
    return (caps & V4L2_CAP_VIDEO_OUTPUT) != 0;
}

}  // namespace

std::optional<LoopbackChoice> LoopbackChoice::parse(std::string_view text) {
    if (text == "auto") {
        return LoopbackChoice{Kind::automatic, {}};
    }
    if (text == "none") {
        return LoopbackChoice{Kind::none, {}};
    }
    // Only a device node: the path is opened as given, so it must not lead anywhere else.
    constexpr std::string_view prefix = "/dev/video";
    // "/dev/video10" passes; "/dev/video" fails for want of a number, and "/dev/video1/x" because
    // of the characters after the 1.
    if (text.size() > prefix.size() && text.substr(0, prefix.size()) == prefix &&
        text.find_first_not_of("0123456789", prefix.size()) == std::string_view::npos) {
        return LoopbackChoice{Kind::path, std::string(text)};
    }
    return std::nullopt;
}

std::string describe(LoopbackError error) {
    switch (error) {
    case LoopbackError::openFailed: return "Loopback-Gerät nicht zu öffnen";
    case LoopbackError::notOutput: return "kein Loopback-Ausgabegerät";
    }
    // Reached only by a value outside the enum; the switch has no default, so a compiler can warn
    // when a new error lacks its text.
    return "unbekannter Fehler";
}

std::string LoopbackFailure::logText() const {
    std::string text = describe(error) + ": " + path;
    // 0 means that no system call gave a reason, as with notOutput, and the text ends after the
    // path.
    if (errnoValue != 0) {
        text += ": ";
        text += std::strerror(errnoValue);
    }
    return text;
}

// There are three results: an output, a null pointer when none is wanted or the automatic search
// finds nothing, and a failure, which only an explicitly named path can give. Callers must check
// for null even on success.
base::Expected<std::unique_ptr<LoopbackOutput>, LoopbackFailure> LoopbackOutput::open(
    const LoopbackChoice& choice, DeviceLoop& loop, V4l2Calls calls) {
    if (choice.kind == LoopbackChoice::Kind::none) {
        return std::unique_ptr<LoopbackOutput>();
    }
    const bool automatic = choice.kind == LoopbackChoice::Kind::automatic;
    const std::vector<std::string> candidates =
        automatic ? calls.devices() : std::vector<std::string>{choice.path};
    for (const std::string& path : candidates) {
        const int fd = calls.open(path);
        if (fd < 0) {
            if (!automatic) {
                return base::unexpected(LoopbackFailure{LoopbackError::openFailed, path, -fd});
            }
            continue;
        }
        v4l2_capability capability{};
        const bool queried = calls.ioctl(fd, VIDIOC_QUERYCAP, &capability) == 0;
        // The card name matters only in the search; a path named by the user may carry another
        // card but must still take output.
        const bool usable =
            queried && takesOutput(capability) && (!automatic || cardOf(capability) == card);
        if (!usable) {
            calls.close(fd);
            if (!automatic) {
                return base::unexpected(LoopbackFailure{LoopbackError::notOutput, path, 0});
            }
            continue;
        }
        // The new object owns the descriptor from here and closes it. calls is moved from, so the
        // loop must not go on to another candidate after this.
        std::unique_ptr<LoopbackOutput> output(new LoopbackOutput(loop, std::move(calls), fd, path));
        output->subscribe();
        log.notice("Loopback %{public}s", path);
        return output;
    }
    log.notice("Kein Loopback-Gerät \"%{public}s\": nur PipeWire", card);
    return std::unique_ptr<LoopbackOutput>();
}

LoopbackOutput::LoopbackOutput(DeviceLoop& loop, V4l2Calls calls, int fd, std::string path)
    : m_loop(loop), m_calls(std::move(calls)), m_fd(fd), m_path(std::move(path)) {}

LoopbackOutput::~LoopbackOutput() {
    // The watch ends before the descriptor closes; otherwise the loop would poll a number that the
    // system may already have given to another file.
    if (m_io != 0) {
        m_loop.removeIo(m_io);
    }
    if (m_fd >= 0) {
        m_calls.close(m_fd);
    }
}

void LoopbackOutput::subscribe() {
    v4l2_event_subscription subscription{};
    subscription.type = clientUsageEvent;
    subscription.flags = V4L2_EVENT_SUB_FL_SEND_INITIAL;
    // Without the event the output still works, but onWatched is never called, as readEvents() is
    // its only caller.
    if (m_calls.ioctl(m_fd, VIDIOC_SUBSCRIBE_EVENT, &subscription) != 0) {
        log.notice("Loopback ohne Leserzählung: nur PipeWire zählt");
        return;
    }
    // The initial event (the current count) is already pending; it arrives as POLLPRI.
    m_io = m_loop.addIo(m_fd, [this](std::uint32_t) { readEvents(); });
}

// Empties the queue and keeps only the newest count, so readers that come and go within one batch
// cause no call. The descriptor must be non-blocking, or the last VIDIOC_DQEVENT would wait for a
// further event.
void LoopbackOutput::readEvents() {
    std::optional<std::uint32_t> latest;
    for (;;) {
        v4l2_event event{};
        if (m_calls.ioctl(m_fd, VIDIOC_DQEVENT, &event) != 0) {
            break;  // ENOENT: none left
        }
        if (event.type == clientUsageEvent) {
            std::uint32_t count = 0;
            // The payload is a plain byte array; memcpy reads the number without relying on its
            // type or alignment.
            std::memcpy(&count, event.u.data, sizeof(count));
            latest = count;
        }
    }
    if (!latest) {
        return;
    }
    // Only the step between none and some is reported: 1 to 3 readers is silent, 3 to 0 calls
    // onWatched(false). m_readers is already updated when the callback runs.
    const bool wasWatched = m_readers > 0;
    m_readers = *latest;
    const bool watched = m_readers > 0;
    if (watched != wasWatched && onWatched) {
        onWatched(watched);
    }
}

bool LoopbackOutput::setFormat(const StreamFormatSpec& format) {
    if (m_format == format) {
        return true;
    }
    // send() comes here for every frame; remembering the refusal spares an ioctl and an error line
    // each time, until another format is accepted.
    if (m_refused == format) {
        return false;
    }
    const auto width = static_cast<std::uint32_t>(format.width);
    const auto height = static_cast<std::uint32_t>(format.height);
    v4l2_format request{};
    request.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    request.fmt.pix.width = width;
    request.fmt.pix.height = height;
    request.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
    request.fmt.pix.field = V4L2_FIELD_NONE;
    // YUYV takes two bytes per pixel: 1280x720 gives 2560 bytes per row and 1,843,200 per picture.
    request.fmt.pix.bytesperline = width * 2;
    request.fmt.pix.sizeimage = width * height * 2;
    request.fmt.pix.colorspace = V4L2_COLORSPACE_SRGB;
    const int result = m_calls.ioctl(m_fd, VIDIOC_S_FMT, &request);
    // VIDIOC_S_FMT can succeed and still change the request to what the driver supports, so the
    // returned size and pixel format are compared as well.
    if (result != 0 || request.fmt.pix.width != width || request.fmt.pix.height != height ||
        request.fmt.pix.pixelformat != V4L2_PIX_FMT_YUYV) {
        log.error("Loopback %{public}s: Format %{public}s abgelehnt", m_path, format.text());
        m_refused = format;
        return false;
    }
    // The rate only informs readers; a module that keeps its own is fine.
    v4l2_streamparm rate{};
    rate.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    // The interval between frames as a fraction of a second, 1/30 for 30 fps; the result of the
    // call is ignored.
    rate.parm.output.timeperframe = {1, static_cast<std::uint32_t>(format.fps)};
    m_calls.ioctl(m_fd, VIDIOC_S_PARM, &rate);
    m_format = format;
    m_refused.reset();
    // Allocated once per accepted format, so that send() needs no new buffer for each frame. Its
    // size is the sizeimage requested above.
    m_yuyv.assign(static_cast<std::size_t>(width) * height * 2, std::byte{0});
    return true;
}

// The time stamp and the discontinuity mark stay unnamed because a plain write() carries neither.
SendOutcome LoopbackOutput::send(const BgraFrame& frame, const StreamFormatSpec& active,
                                 std::uint64_t, bool) {
    if (!setFormat(active)) {
        return SendOutcome::conversionFailed;
    }
    const int width = static_cast<int>(active.width);
    const int height = static_cast<int>(active.height);
    // The row length of width * 2 must match the bytesperline given in setFormat.
    if (!m_scaler.scale(frame, m_yuyv.data(), width * 2, width, height)) {
        return SendOutcome::conversionFailed;
    }
    const ssize_t written = m_calls.write(m_fd, m_yuyv.data(), m_yuyv.size());
    // One write hands over one whole picture, so a short count is a failure too.
    if (written != static_cast<ssize_t>(m_yuyv.size())) {
        // Only the first failure of a run is logged; the next complete write arms the message
        // again.
        if (!m_writeFailed) {
            log.error("Loopback %{public}s: Schreiben fehlgeschlagen: %{public}s", m_path,
                      written < 0 ? std::strerror(static_cast<int>(-written)) : "unvollständig");
            m_writeFailed = true;
        }
        // KameraDevice::relay counts this outcome neither as sent nor as failed.
        return SendOutcome::noBuffer;
    }
    m_writeFailed = false;
    return SendOutcome::sent;
}

}  // namespace tessora::camera
