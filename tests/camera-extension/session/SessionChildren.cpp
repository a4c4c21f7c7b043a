/*
 * Runs child processes while collecting one of their outputs line by line, and plays the app's end
 * of the camera socket. For a child, a reader thread appends lines and marks the end of the output
 * under a mutex, and the waiting calls sleep on a condition variable until what they look for is
 * there. The socket client has no thread: its state changes only while one of its own calls runs,
 * and incoming messages are taken in by pumping. It has to connect first and announce its slots
 * with start before a frame can go out. Two parsers turn grabber lines and PNG headers into
 * values.
 */
#include "SessionChildren.h"

#include <cstdio>
#include <cstring>
#include <fstream>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

namespace tessora::camera::testing {

std::vector<std::string> childEnvironment() {
    static constexpr std::string_view allowed[] = {"PATH", "HOME", "LANG", "XDG_*", "PIPEWIRE_*",
                                                   "DBUS_SESSION_BUS_ADDRESS"};
    std::vector<std::string> environment = base::copyEnvironment(allowed);
    // No pattern above matches this name, so the parent's own value is not copied and the entry
    // stays the only one.
    environment.push_back("TESSORA_LOG=stderr");
    return environment;
}

std::unique_ptr<Child> Child::spawn(const std::string& executable,
                                    const std::vector<std::string>& arguments, Read read) {
    std::unique_ptr<Child> child(new Child());
    base::SpawnOptions options;
    options.executable = executable;
    options.arguments = arguments;
    options.environment = childEnvironment();
    // Only the output that gets read is a pipe, since a child blocks once an unread pipe is full.
    // An unread stdout is discarded, an unread stderr goes to the test's own.
    options.stdoutMode =
        read == Read::standardOutput ? base::StreamMode::pipe : base::StreamMode::null;
    options.stderrMode =
        read == Read::standardError ? base::StreamMode::pipe : base::StreamMode::inherit;
    auto process = base::ChildProcess::spawn(options);
    if (!process) {
        return nullptr;
    }
    child->m_process = std::move(*process);
    const int fd = read == Read::standardOutput ? child->m_process.stdoutFd()
                                                : child->m_process.stderrFd();
    child->m_reader = std::make_unique<base::LineReader>(fd);
    // The callbacks keep a plain pointer. It stays valid because the Child lives on the heap and
    // moving the unique_ptr does not move it. Both callbacks are set before start, when lines may
    // begin to arrive.
    Child* self = child.get();
    child->m_reader->onLine = [self](std::string line) {
        std::lock_guard lock(self->sperre);
        self->m_lines.push_back(std::move(line));
        self->m_changed.notify_all();
    };
    child->m_reader->onEnd = [self](std::optional<base::ProcessError>) {
        std::lock_guard lock(self->sperre);
        self->m_ended = true;
        self->m_changed.notify_all();
    };
    if (!child->m_reader->start("test-child")) {
        return nullptr;
    }
    return child;
}

// The reader borrows the pipe and writes the lines and the end: declared after them and the
// process, it stops before they go and before the owner ends the child (SIGTERM, then SIGKILL)
// and closes the pipe.
Child::~Child() = default;

// Returns a copy, so the caller can iterate while the reader thread keeps appending.
std::vector<std::string> Child::lines() const {
    std::lock_guard lock(sperre);
    return m_lines;
}

bool Child::hasLineWith(const std::string& text) const {
    for (const std::string& line : m_lines) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool Child::saw(const std::string& text) const {
    std::lock_guard lock(sperre);
    return hasLineWith(text);
}

// The condition is checked before the first sleep, so a line that arrived before the call counts
// too.
bool Child::waitForLine(const std::string& text, std::chrono::milliseconds limit) {
    std::unique_lock lock(sperre);
    return m_changed.wait_for(lock, limit, [&] { return hasLineWith(text); });
}

std::optional<base::ExitStatus> Child::waitExit(std::chrono::milliseconds limit) {
    auto status = m_process.waitFor(limit);
    if (!status) {
        return std::nullopt;
    }
    // The rest of the output is read before anyone looks at the lines.
    std::unique_lock lock(sperre);
    // The exit can be noticed before the reader has reached the end of the pipe, and a test
    // counting frames would then miss the last ones. The wait is bounded: after five seconds the
    // status is returned even if something still holds the pipe open.
    m_changed.wait_for(lock, 5s, [&] { return m_ended; });
    return *status;
}

bool SinkClient::connect(const std::string& socketPath) {
    m_fd = base::UniqueFd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socketPath.c_str());
    if (!m_fd || ::connect(m_fd.get(), reinterpret_cast<const sockaddr*>(&address),
                           sizeof(address)) != 0) {
        return false;
    }
    // Success includes the first props message, so props().back() is valid right after connecting.
    return waitForProps([](const PropsMessage&) { return true; });
}

void SinkClient::pump(std::chrono::milliseconds timeout) {
    int waitMs = static_cast<int>(timeout.count());
    for (;;) {
        pollfd item{m_fd.get(), POLLIN, 0};
        if (::poll(&item, 1, waitMs) <= 0) {
            return;
        }
        // Only the first poll may wait; later ones just empty what has already arrived.
        waitMs = 0;
        auto received = receiveMessage(m_fd.get());
        if (!received) {
            return;
        }
        if (const auto* props = std::get_if<PropsMessage>(&received->message)) {
            m_props.push_back(*props);
        } else if (const auto* release = std::get_if<ReleaseMessage>(&received->message)) {
            // The slot number comes from the other process and m_held is empty before start, so it
            // is checked before it is used as an index.
            if (release->slot >= 0 && release->slot < static_cast<int>(m_held.size())) {
                m_held[static_cast<std::size_t>(release->slot)] = false;
            }
            m_frameOutstanding = false;
        } else if (const auto* refused = std::get_if<RefusedMessage>(&received->message)) {
            m_refused = *refused;
        }
    }
}

// Only the newest message is tested. If demand 1 and demand 0 arrive in one pump, a test for 1
// does not see it. A last message that already fits returns at once without reading the socket.
bool SinkClient::waitForProps(const std::function<bool(const PropsMessage&)>& test,
                              std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (m_props.empty() || !test(m_props.back())) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        pump(50ms);
    }
    return true;
}

bool SinkClient::start(int width, int height) {
    auto slots = FrameSlotWriter::create(FrameSlotLayout::packed(width, height));
    if (!slots) {
        return false;
    }
    m_slots.emplace(std::move(*slots));
    m_held.assign(static_cast<std::size_t>(m_slots->layout().slotCount), false);
    // The pool message carries the descriptor of the slots and goes out before start; if it fails,
    // start is not sent.
    return sendMessage(m_fd.get(), m_slots->layout().poolMessage(), m_slots->fd()) &&
           sendMessage(m_fd.get(), StartMessage{});
}

bool SinkClient::sendFrame(std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    // Takes in releases that have already arrived, otherwise the previous frame would still look
    // outstanding.
    pump(0ms);
    if (!m_slots || m_frameOutstanding) {
        return false;
    }
    int slot = 0;
    while (slot < static_cast<int>(m_held.size()) && m_held[static_cast<std::size_t>(slot)]) {
        ++slot;
    }
    if (slot == static_cast<int>(m_held.size())) {
        return false;
    }
    const FrameSlotLayout& layout = m_slots->layout();
    std::byte* pixels = m_slots->slot(slot);
    // Four bytes per pixel in the order blue, green, red, alpha: sendFrame(0, 0, 255) writes 0, 0,
    // 255, 255, an opaque red.
    for (std::size_t i = 0; i < layout.slotBytes(); i += 4) {
        pixels[i] = std::byte{b};
        pixels[i + 1] = std::byte{g};
        pixels[i + 2] = std::byte{r};
        pixels[i + 3] = std::byte{255};
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The seconds are widened before multiplying; 12 s and 5 ns become 12'000'000'005. The first
    // frame has sequence 1.
    const FrameMessage frame{slot, ++m_sequence,
                             static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec,
                             layout.width, layout.height};
    if (!sendMessage(m_fd.get(), frame)) {
        return false;
    }
    // Marked only after a successful send, because no release would come for a frame that never
    // left.
    m_held[static_cast<std::size_t>(slot)] = true;
    m_frameOutstanding = true;
    return true;
}

std::optional<GrabbedFrame> parseGrabbedFrame(const std::string& line) {
    GrabbedFrame frame;
    unsigned long long seq = 0;
    long long pts = 0;
    int discontinuity = 0;
    unsigned long long received = 0;
    // All eight fields must convert, so other output gives none. "seq=7 pts=100 discont=1
    // bgra=0,0,255,255 recv=130" gives frame 7, flagged, in red.
    if (std::sscanf(line.c_str(), "seq=%llu pts=%lld discont=%d bgra=%d,%d,%d,%d recv=%llu", &seq,
                    &pts, &discontinuity, &frame.bgra[0], &frame.bgra[1], &frame.bgra[2],
                    &frame.bgra[3], &received) != 8) {
        return std::nullopt;
    }
    frame.seq = seq;
    frame.ptsNs = pts;
    frame.discontinuity = discontinuity != 0;
    frame.receivedNs = received;
    return frame;
}

std::optional<std::pair<int, int>> pngSize(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    unsigned char header[24] = {};
    if (!file.read(reinterpret_cast<char*>(header), sizeof(header)) ||
        std::memcmp(header, "\x89PNG\r\n\x1a\n", 8) != 0 || std::memcmp(header + 12, "IHDR", 4) != 0) {
        return std::nullopt;
    }
    // PNG stores numbers with the highest byte first: 0, 0, 5, 0 is 5 * 256 = 1280. Width starts
    // at byte 16, after the 8-byte signature, the chunk length and "IHDR"; height follows at 20.
    const auto big = [&](int at) {
        return (header[at] << 24) | (header[at + 1] << 16) | (header[at + 2] << 8) | header[at + 3];
    };
    return std::pair{big(16), big(20)};
}

}  // namespace tessora::camera::testing
