/*
 * Connects to the camera extension over a Unix socket and passes it pictures by slot number in
 * shared memory. find checks the directory and the peer, reads the device message and starts
 * readLoop, which feeds incoming messages through Inbox to the apply functions. start announces a
 * slot pool through ensureSlots before it asks for the stream; enqueue then sends one frame and
 * refuses the next until applyRelease clears the held slot. m_sendSperre orders outgoing messages,
 * sperre guards the state shared with the reader, and code that needs both takes m_sendSperre
 * first. A failed read or an unexpected message ends in markLost, which is final for this object.
 */
#include "NorvKamera/camera/VirtualCameraSink.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "camera-extension/protocol/CameraProtocol.h"

namespace tessora {

namespace {

using camera::FrameSlotLayout;
using camera::FrameSlotWriter;
using camera::ProtocolError;
using camera::WireError;

constexpr const char* socketName = "camera.sock";
// Waits for a busy listener between connect attempts.
constexpr int connectRetryMs = 10;

// A system error that carries errno 0 becomes EIO, because callers such as start and ensureSlots
// read 0 as success.
int errnoOf(const WireError& error) {
    switch (error.error) {
    case ProtocolError::system: return error.errnoValue != 0 ? error.errnoValue : EIO;
    case ProtocolError::hangUp: return EPIPE;
    case ProtocolError::badLayout: return EINVAL;
    default: return EPROTO;
    }
}

// Milliseconds left until deadline (monotonic seconds), at least 0.
int remainingMs(double deadline) {
    // Rounding up keeps a short rest from turning into a zero time-out: 0.0004 s left gives 1 ms,
    // so the polling loops sleep instead of spinning until the deadline.
    const double left = deadline - base::HostClock::monotonicSeconds();
    return left <= 0 ? 0 : static_cast<int>(std::ceil(left * 1000));
}

// Waits for events on fd until deadline; false on a time-out or a poll failure.
bool waitFor(int fd, short events, double deadline) {
    // The time left is worked out again on each pass, so signals that interrupt poll cannot
    // stretch the wait. An error or hang-up on fd also counts as ready; the caller meets it at its
    // next call on the socket.
    for (;;) {
        pollfd item{fd, events, 0};
        const int ready = ::poll(&item, 1, remainingMs(deadline));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

// An option that is set is taken as it stands, without the test for an absolute path. An empty
// XDG_RUNTIME_DIR fails that test like a relative one, since its first character is the
// terminator.
std::optional<std::string> socketDirectory(const std::string& option) {
    if (!option.empty())
        return option;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative runtime directory would depend on where we were started; never a shared one.
    if (runtime == nullptr || runtime[0] != '/')
        return std::nullopt;
    return std::string(runtime) + "/tessora";
}

// Somebody else's directory could hold a socket that only pretends to be the extension.
bool directoryIsOurs(const std::string& directory, uid_t ownUid) {
    // lstat does not follow a symbolic link, so a link to a fitting directory fails S_ISDIR. The
    // mask 07777 takes in the set-id and sticky bits, so the mode must be exactly 0700: 0750 and
    // 02700 are both refused.
    struct stat info {};
    if (::lstat(directory.c_str(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ownUid && (info.st_mode & 07777) == 0700;
}

// Returns an empty descriptor on failure. The socket is non-blocking, which lets the deadline
// bound the connect and keeps later sends from stalling the pipeline on a full socket.
base::UniqueFd connectTo(const std::string& path, double deadline) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for its terminator, which the copy below includes; a longer one is
    // refused rather than cut, as a cut path would name another socket.
    if (path.size() >= sizeof address.sun_path)
        return {};
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    base::UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd)
        return {};
    for (;;) {
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return fd;
        if (errno == EINTR)
            continue;
        if (errno == EINPROGRESS) {
            // Writability only says that the connect has ended; SO_ERROR tells whether it
            // succeeded.
            int error = 0;
            socklen_t length = sizeof error;
            if (!waitFor(fd.get(), POLLOUT, deadline) ||
                ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
                return {};
            return fd;
        }
        // A full backlog: the listener is busy, not wedged yet.
        if (errno != EAGAIN || remainingMs(deadline) == 0)
            return {};
        ::poll(nullptr, 0, std::min(connectRetryMs, remainingMs(deadline)));
    }
}

// Empty pieces are dropped: "a,,b" gives a and b, and an empty text gives no names. The names are
// copies, so they may outlive the text. After the last piece start becomes size + 1, which ends
// the loop.
std::vector<std::string> splitClients(std::string_view text) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t stop = text.find(',', start);
        if (stop == std::string_view::npos)
            stop = text.size();
        if (stop > start)
            names.emplace_back(text.substr(start, stop - start));
        start = stop + 1;
    }
    return names;
}

bool isCleanName(const std::string& name) {
    if (name.size() > VirtualCameraSink::maxClientBytes)
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would
        // count as control characters, so names with UTF-8 letters would be dropped.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

}  // namespace

// Six BGRA slots in one sealed memfd, handed out as a pool whose buffers keep the mapping alive.
struct VirtualCameraSink::Slots {
    std::shared_ptr<FrameSlotWriter> writer;
    std::shared_ptr<base::PixelBufferPool> pool;

    static base::Expected<std::shared_ptr<Slots>, int> make(int width, int height) {
        if (width < 1 || height < 1 || width > camera::ProtocolLimits::maxWidth ||
            height > camera::ProtocolLimits::maxHeight)
            return base::unexpected(EINVAL);
        // Rows as PixelBuffer lays them out, so a slot is a pool buffer byte for byte.
        const std::size_t row = static_cast<std::size_t>(width) * 4;
        // Rounds the row up to the next multiple of the alignment. With an alignment of 64, for
        // example, a width of 5 gives a row of 20 bytes and a stride of (20 + 63) / 64 * 64 = 64.
        const auto stride = static_cast<int>((row + base::PixelBuffer::alignment - 1) /
                                             base::PixelBuffer::alignment *
                                             base::PixelBuffer::alignment);
        auto made = FrameSlotWriter::create(FrameSlotLayout{width, height, stride});
        if (!made)
            return base::unexpected(errnoOf(made.error()));
        auto writer = std::make_shared<FrameSlotWriter>(std::move(*made));
        // The count is shared so that copies of the allocator draw from the same six slots. It
        // never goes down: a slot is handed to the pool as memory once, and reuse after that is
        // the pool's business.
        auto next = std::make_shared<int>(0);
        // Called by the pool under its lock; once the six slots are out, the pool cannot grow.
        base::PixelAllocator allocator =
            [writer, next](std::size_t bytes) -> base::Expected<base::PixelMemory, base::PixelBufferError> {
            const std::size_t slotBytes = writer->layout().slotBytes();
            if (*next >= writer->layout().slotCount || bytes > slotBytes)
                return base::unexpected(base::PixelBufferError::outOfMemory);
            auto* data = reinterpret_cast<std::uint8_t*>(writer->slot((*next)++));
            // The release function frees nothing, since the memory belongs to the writer's
            // mapping. Its capture of writer is what counts: the mapping stays while a piece of
            // pool memory lives, even after these Slots have been replaced.
            return base::PixelMemory(data, slotBytes, [writer](std::uint8_t*, std::size_t) {});
        };
        auto pool = base::PixelBufferPool::create({
            .format = base::PixelFormat::bgra,
            .width = width,
            .height = height,
            .minimumCount = static_cast<std::size_t>(camera::ProtocolLimits::slotCount),
            .allocator = std::move(allocator),
        });
        if (!pool)
            return base::unexpected(base::status(pool.error()));
        auto slots = std::make_shared<Slots>();
        slots->writer = std::move(writer);
        slots->pool = std::make_shared<base::PixelBufferPool>(std::move(*pool));
        return slots;
    }

    bool fits(int width, int height) const {
        return pool->width() == width && pool->height() == height;
    }

    // The slot a buffer of this pool lives in, or -1 for any other buffer.
    int indexOf(const base::PixelBuffer& buffer) const {
        if (buffer.format() != base::PixelFormat::bgra || !fits(buffer.width(), buffer.height()))
            return -1;
        // A slot is recognised by its start address. A buffer of the same size and format from
        // another pool matches none and yields -1, which makes enqueue copy it.
        for (int i = 0; i < writer->layout().slotCount; ++i) {
            if (reinterpret_cast<std::uint8_t*>(writer->slot(i)) == buffer.data())
                return i;
        }
        return -1;
    }
};

// Nested in the sink so that it can reach the private apply functions while the protocol types
// stay in this source file. A false from either function makes the caller mark the connection
// lost.
struct VirtualCameraSink::Inbox {
    // One message from the extension into the sink; false for a protocol error.
    static bool handle(VirtualCameraSink& sink, const camera::Message& message,
                       std::vector<std::string>& changed) {
        if (const auto* props = std::get_if<camera::PropsMessage>(&message)) {
            sink.applyProps(props->demand, props->format, props->clients, changed);
            return true;
        }
        if (const auto* release = std::get_if<camera::ReleaseMessage>(&message))
            return sink.applyRelease(release->slot);
        if (std::holds_alternative<camera::RefusedMessage>(message)) {
            sink.applyRefused();
            return true;
        }
        // The device speaks once, at connect; the rest are our own messages and never come back.
        return false;
    }

    // The next message, or false once the connection is unusable; EAGAIN reads as no message.
    static bool receive(VirtualCameraSink& sink, std::vector<std::string>& changed) {
        // The socket does not block, so a wake-up without a message comes back as EAGAIN. That
        // must read as success, or a harmless wake-up would end the connection for good.
        auto received = camera::receiveMessage(sink.m_socket.get());
        if (!received && received.error().error == ProtocolError::system &&
            (received.error().errnoValue == EAGAIN || received.error().errnoValue == EWOULDBLOCK))
            return true;
        return received && handle(sink, received->message, changed);
    }
};

VirtualCameraSink::System VirtualCameraSink::System::real() {
    return {
        .ownUid = [] { return ::getuid(); },
        .peerUid = [](int socket) -> base::Expected<uid_t, int> {
            ucred credentials{};
            socklen_t length = sizeof credentials;
            if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
                return base::unexpected(errno);
            return credentials.uid;
        },
    };
}

std::shared_ptr<VirtualCameraSink> VirtualCameraSink::find(std::string_view deviceUID) {
    return find(deviceUID, Options{});
}

std::shared_ptr<VirtualCameraSink> VirtualCameraSink::find(std::string_view deviceUID,
                                                           Options options) {
    // One deadline covers the connect, the device message and the first properties. With the
    // default limit of 0.5 s, a connect that takes 0.3 s leaves 0.2 s for the rest.
    const double deadline = base::HostClock::monotonicSeconds() + options.connectLimit;
    const auto directory = socketDirectory(options.socketDirectory);
    if (!directory)
        return nullptr;
    const uid_t ownUid = options.system.ownUid();
    if (!directoryIsOurs(*directory, ownUid))
        return nullptr;
    base::UniqueFd socket = connectTo(*directory + "/" + socketName, deadline);
    if (!socket)
        return nullptr;
    // The peer's uid is compared before anything is read, so a server run by another user never
    // gets its message parsed.
    const auto peer = options.system.peerUid(socket.get());
    if (!peer || *peer != ownUid)
        return nullptr;

    if (!waitFor(socket.get(), POLLIN, deadline))
        return nullptr;
    auto received = camera::receiveMessage(socket.get());
    if (!received)
        return nullptr;
    const auto* device = std::get_if<camera::DeviceMessage>(&received->message);
    if (device == nullptr || device->uid != deviceUID)
        return nullptr;

    std::shared_ptr<VirtualCameraSink> sink(new VirtualCameraSink(
        std::move(socket), Device{device->uid, device->model, device->name, device->formats},
        std::move(options)));
    // Without the eventfd the destructor could not wake a reader that waits without a time-out,
    // and its join could hang; hence no sink at all.
    if (!sink->m_wake)
        return nullptr;
    // The extension sends its properties right behind the device, so the first reads see them.
    if (waitFor(sink->m_socket.get(), POLLIN, deadline)) {
        // Names collected here are dropped, as nobody can have registered a listener yet; callers
        // read the properties themselves. A failure still returns the sink, already lost and
        // without a reader.
        std::vector<std::string> changed;
        if (!Inbox::receive(*sink, changed))
            sink->markLost(changed);
    }
    // The reader starts after the first receive, so two threads never read the socket at once. It
    // gets a raw pointer because a shared one would keep the sink alive for as long as the thread
    // runs; the destructor joins the thread before the members go away.
    if (!sink->isLost())
        sink->m_reader = std::thread([raw = sink.get()] { raw->readLoop(); });
    return sink;
}

VirtualCameraSink::VirtualCameraSink(base::UniqueFd socket, Device device,
                                     Options options)
    : m_device(std::move(device)),
      m_options(std::move(options)),
      m_socket(std::move(socket)),
      m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

VirtualCameraSink::~VirtualCameraSink() {
    // stop comes first so that its message goes out while the socket is open, and the join comes
    // last because the reader uses the members until it returns.
    stop();
    removeListeners();
    if (m_reader.joinable()) {
        const std::uint64_t one = 1;
        // The reader also ends on its own once the connection is lost.
        [[maybe_unused]] const ssize_t written = ::write(m_wake.get(), &one, sizeof one);
        m_reader.join();
    }
}

// The duration is one tick of the time scale: 30 frames per second gives 1/30 s. A rate of 0 or
// less is raised to 1, which avoids a time scale of zero.
std::optional<SampleBuffer> VirtualCameraSink::sampleBuffer(const base::PixelBuffer& pixels,
                                                            std::int64_t framesPerSecond,
                                                            const base::Clock& clock) {
    if (pixels.isEmpty())
        return std::nullopt;
    // The time scale is a 32-bit value; a rate beyond it is no rate a sink could play.
    const std::int64_t timescale = std::clamp<std::int64_t>(
        framesPerSecond, 1, std::numeric_limits<std::int32_t>::max());
    return SampleBuffer{
        .buffer = pixels,
        .durationValue = 1,
        .durationTimescale = static_cast<std::int32_t>(timescale),
        .presentationTime = clock.monotonicSeconds(),
    };
}

std::optional<std::string> VirtualCameraSink::stringProperty(std::string_view name) const {
    std::lock_guard lock(sperre);
    if (name == demandProperty)
        return m_demand;
    if (name == formatProperty)
        return m_format;
    if (name == clientsProperty)
        return m_clients;
    return std::nullopt;
}

std::optional<std::int64_t> VirtualCameraSink::demand() const {
    const auto text = stringProperty(demandProperty);
    return text ? readDecimal(*text) : std::nullopt;
}

// Returns an empty list both when no client is connected and when the property is absent, as after
// a loss; isLost tells the two apart.
std::vector<std::string> VirtualCameraSink::clients() const {
    return splitClients(stringProperty(clientsProperty).value_or(""));
}

bool VirtualCameraSink::isLost() const {
    std::lock_guard lock(sperre);
    return m_lost;
}

void VirtualCameraSink::listen(base::Executor& queue, Listener handler) {
    // Runs before the lock below is taken, since removeListeners locks the same non-recursive
    // mutex. The queue is kept as a bare pointer, so it must outlive the registration.
    removeListeners();
    std::lock_guard lock(m_listenSperre);
    m_listenedProperties = {demandProperty, formatProperty, clientsProperty};
    m_listener = std::move(handler);
    m_listenerQueue = &queue;
}

// A task already posted looks the listener up again when it runs, so it finds none after this
// call. A handler that has been copied out by then may still run to its end.
void VirtualCameraSink::removeListeners() {
    std::lock_guard lock(m_listenSperre);
    m_listenedProperties.clear();
    m_listener = nullptr;
    m_listenerQueue = nullptr;
}

// Sends the pool, then the start message, and on the first call waits for a possible refusal.
// Calling it while running returns 0 and sends nothing.
int VirtualCameraSink::start() {
    {
        std::lock_guard lock(sperre);
        if (m_lost)
            return ENOTCONN;
        if (m_refused)
            return EPERM;
        if (m_isRunning)
            return 0;
    }
    {
        std::lock_guard send(m_sendSperre);
        // A restart keeps the size of the last pool, so ensureSlots sends no new pool and the
        // slots in use stay valid.
        const int width = m_slots ? m_slots->pool->width() : m_options.frameWidth;
        const int height = m_slots ? m_slots->pool->height() : m_options.frameHeight;
        if (const int status = ensureSlots(width, height); status != 0)
            return status;
        if (auto sent = camera::sendMessage(m_socket.get(), camera::StartMessage{}); !sent)
            return errnoOf(sent.error());
    }
    std::unique_lock lock(sperre);
    // Silence means consent, so a first start that is not refused takes the whole admissionWait;
    // later starts skip the wait. The wait gives up sperre, which the reader needs to record a
    // refusal, and m_sendSperre is already free by then.
    if (!m_admissionAsked) {
        m_admissionAsked = true;
        m_verdict.wait_for(lock, std::chrono::duration<double>(m_options.admissionWait),
                           [this] { return m_refused || m_lost; });
    }
    // Refusal is tested before loss, so an extension that refuses and then hangs up during the
    // wait yields EPERM, not ENOTCONN.
    if (m_refused)
        return EPERM;
    if (m_lost)
        return ENOTCONN;
    // Set last, so enqueue turns frames away until the start has gone through.
    m_isRunning = true;
    return 0;
}

void VirtualCameraSink::stop() {
    // Taken for the whole call, so a frame that enqueue is sending goes out before the stop
    // message, never after it. When the stream is not running nothing is sent.
    std::lock_guard send(m_sendSperre);
    {
        std::lock_guard lock(sperre);
        if (!m_isRunning)
            return;
        m_isRunning = false;
        // The frame in flight may never be taken now; a late release of it is still welcome.
        if (m_heldSlot >= 0)
            m_stale.emplace_back(std::exchange(m_heldSlot, -1), std::move(m_heldBuffer));
    }
    // A failure here shows up on the reader as a hang-up.
    (void)camera::sendMessage(m_socket.get(), camera::StopMessage{});
}

bool VirtualCameraSink::isRunning() const {
    std::lock_guard lock(sperre);
    return m_isRunning;
}

// Sends one picture, or returns false for a frame that is dropped. A buffer from framePool at the
// current size goes out by its slot number alone; any other is copied into a free slot first.
bool VirtualCameraSink::enqueue(SampleBuffer sample) {
    const base::PixelBuffer& pixels = sample.buffer;
    {
        // An early test that spares the copy when the frame would be dropped anyway. It is
        // repeated below because stop, a refusal or a loss may come in between.
        std::lock_guard lock(sperre);
        if (!m_isRunning || m_heldSlot >= 0)
            return false;
    }
    if (pixels.isEmpty() || pixels.format() != base::PixelFormat::bgra)
        return false;
    const int width = pixels.width();
    const int height = pixels.height();

    std::lock_guard send(m_sendSperre);
    if (ensureSlots(width, height) != 0)
        return false;
    const std::shared_ptr<Slots> slots = m_slots;
    int index = slots->indexOf(pixels);
    base::PixelBuffer held = pixels;
    std::size_t copied = 0;
    if (index < 0) {
        // A picture from elsewhere goes into a slot nobody holds, once.
        auto free = slots->pool->take();
        if (!free)
            return false;
        index = slots->indexOf(*free);
        // Copies row by row because the source may have another stride, and leaves the padding
        // out. A 1280 x 720 picture counts as 5120 * 720 = 3,686,400 bytes.
        const std::size_t row = static_cast<std::size_t>(width) * 4;
        for (int y = 0; y < height; ++y)
            std::memcpy(free->data() + free->stride() * static_cast<std::size_t>(y),
                        pixels.data() + pixels.stride() * static_cast<std::size_t>(y), row);
        copied = row * static_cast<std::size_t>(height);
        held = std::move(*free);
    }
    {
        // The slot is marked as held before the message goes out, because the reader may see the
        // release before sendMessage has returned. Marked later, that release would match no slot
        // and count as a protocol error.
        std::lock_guard lock(sperre);
        if (!m_isRunning || m_heldSlot >= 0)
            return false;
        m_heldSlot = index;
        m_heldBuffer = std::move(held);
    }
    // Turns seconds into nanoseconds: 1.5 becomes 1,500,000,000. Negative times become 0, and so
    // do values from 9.2e18 up, just below the 64-bit limit, since converting a double that does
    // not fit is undefined.
    const double pts = std::max(0.0, sample.presentationTime) * 1e9;
    const camera::FrameMessage frame{
        .slot = index,
        .seq = m_nextSeq,
        .ptsNs = pts < 9.2e18 ? static_cast<std::int64_t>(pts) : 0,
        .width = width,
        .height = height,
    };
    const auto sent = camera::sendMessage(m_socket.get(), frame);
    std::lock_guard lock(sperre);
    // sperre was free during the send, so markLost may have cleared the held slot already; the
    // slot is reset only if it is still this frame's.
    if (!sent) {
        // EAGAIN from a full socket as much as a hang-up: this frame is dropped.
        if (m_heldSlot == index) {
            m_heldSlot = -1;
            m_heldBuffer = {};
        }
        return false;
    }
    // Counted up only after a successful send, so a dropped frame leaves no gap in the sequence
    // numbers.
    ++m_nextSeq;
    ++m_counters.framesSent;
    if (copied > 0) {
        ++m_counters.framesCopied;
        m_counters.bytesCopied += copied;
    }
    return true;
}

// Null until start or enqueue has made the slots. A change of size replaces the pool, so ask again
// for each frame: a buffer from an earlier pool lies in none of the current slots and is copied.
std::shared_ptr<base::PixelBufferPool> VirtualCameraSink::framePool() const {
    std::lock_guard lock(sperre);
    return m_slots ? m_slots->pool : nullptr;
}

VirtualCameraSink::Counters VirtualCameraSink::counters() const {
    std::lock_guard lock(sperre);
    return m_counters;
}

// Sends the new pool before storing it, so a failed send leaves m_slots as it was. The first test
// needs no sperre, because writers of m_slots also hold m_sendSperre, as the caller does here.
int VirtualCameraSink::ensureSlots(int width, int height) {
    if (m_slots && m_slots->fits(width, height))
        return 0;
    auto made = Slots::make(width, height);
    if (!made)
        return made.error();
    const auto& writer = *(*made)->writer;
    if (auto sent = camera::sendMessage(m_socket.get(), writer.layout().poolMessage(), writer.fd());
        !sent)
        return errnoOf(sent.error());
    std::lock_guard lock(sperre);
    m_slots = std::move(*made);
    return 0;
}

// Nothing resets m_refused, so later starts on this connection fail too. The notification ends the
// wait in start early.
void VirtualCameraSink::applyRefused() {
    std::lock_guard lock(sperre);
    m_refused = true;
    m_isRunning = false;
    m_verdict.notify_all();
}

// Checks the texts before taking the lock and stores the results together, so a reader never sees
// a half-checked value. A demand of "1001" or "-1" and a format the device did not list are stored
// as absent, not as an error.
void VirtualCameraSink::applyProps(std::string_view demandText, std::string_view formatText,
                                   std::string_view clientsText,
                                   std::vector<std::string>& changed) {
    std::optional<std::string> demand;
    if (const auto value = readDecimal(demandText); value && *value >= 0 && *value <= maxDemand)
        demand = demandText;
    // Only what the device offered: anything else would reach geometry and pools unchecked.
    std::optional<std::string> format;
    if (std::find(m_device.formats.begin(), m_device.formats.end(), formatText) !=
            m_device.formats.end() &&
        StreamFormatSpec::parse(formatText))
        format = formatText;
    std::string clients;
    std::size_t kept = 0;
    // The list is rebuilt from the accepted names: "a,,b" becomes "a,b" and counts as no change
    // after "a,b". Rejected names do not use up the limit of 64.
    for (const std::string& name : splitClients(clientsText)) {
        if (kept == maxClients)
            break;
        if (!isCleanName(name))
            continue;
        if (kept++ > 0)
            clients += ',';
        clients += name;
    }

    std::lock_guard lock(sperre);
    if (demand != m_demand)
        changed.emplace_back(demandProperty);
    if (format != m_format)
        changed.emplace_back(formatProperty);
    // Absent and empty compare as equal here, so a first message without clients does not report a
    // change.
    if (clients != m_clients.value_or(""))
        changed.emplace_back(clientsProperty);
    m_demand = std::move(demand);
    m_format = std::move(format);
    m_clients = std::move(clients);
}

// Frees the frame in flight, or else drops one entry left over from a stopped stream. A slot found
// in neither place returns false, which ends the connection.
bool VirtualCameraSink::applyRelease(int slot) {
    std::lock_guard lock(sperre);
    if (slot == m_heldSlot) {
        m_heldSlot = -1;
        m_heldBuffer = {};
        return true;
    }
    const auto stale = std::find_if(m_stale.begin(), m_stale.end(),
                                    [slot](const auto& entry) { return entry.first == slot; });
    if (stale == m_stale.end())
        return false;
    m_stale.erase(stale);
    return true;
}

// Clears the state once; a later call returns early and leaves changed alone. A start that is
// waiting wakes up and returns ENOTCONN. All three names are reported, even for properties that
// had no value.
void VirtualCameraSink::markLost(std::vector<std::string>& changed) {
    {
        std::lock_guard lock(sperre);
        if (m_lost)
            return;
        m_lost = true;
        m_isRunning = false;
        m_demand.reset();
        m_format.reset();
        m_clients.reset();
        m_heldSlot = -1;
        m_heldBuffer = {};
        m_stale.clear();
        m_verdict.notify_all();
    }
    // Later sends fail at once; the descriptor itself stays until the end, so no other thread
    // ever writes to a number the process has reused.
    ::shutdown(m_socket.get(), SHUT_RDWR);
    changed = {demandProperty, formatProperty, clientsProperty};
}

// Posts the names to the listener's queue. The task takes m_listenSperre itself, so the queue must
// not run it inside post, where this function still holds that mutex.
void VirtualCameraSink::notify(std::vector<std::string> changed) {
    if (changed.empty())
        return;
    std::lock_guard lock(m_listenSperre);
    if (!m_listener || m_listenerQueue == nullptr)
        return;
    m_listenerQueue->post([weak = weak_from_this(), changed = std::move(changed)] {
        // The weak pointer keeps a queued task from prolonging the sink's life. Once locked, self
        // holds the sink until the handler has returned.
        const auto self = weak.lock();
        if (!self)
            return;
        Listener listener;
        {
            std::lock_guard lock(self->m_listenSperre);
            // The handler is copied and called without the lock, so it may itself call listen or
            // removeListeners without a deadlock.
            listener = self->m_listener;
        }
        if (listener)
            listener(changed);
    });
}

// Runs on the reader thread until the eventfd is signalled or the connection fails. The wait has
// no time-out, so the destructor has to write to m_wake.
void VirtualCameraSink::readLoop() {
    std::array<pollfd, 2> watched{{{m_socket.get(), POLLIN, 0}, {m_wake.get(), POLLIN, 0}}};
    for (;;) {
        for (auto& item : watched)
            item.revents = 0;
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            std::vector<std::string> changed;
            markLost(changed);
            notify(std::move(changed));
            return;
        }
        // The wake-up is tested before the socket, so messages still waiting are left unread when
        // the sink is being destroyed, and no loss is reported.
        if (watched[1].revents != 0)
            return;
        if (watched[0].revents == 0)
            continue;
        std::vector<std::string> changed;
        // Hang-ups and errors on the socket come here as well and surface as a failed receive. One
        // message is read per round; if more are waiting, poll returns again at once.
        if (!Inbox::receive(*this, changed)) {
            markLost(changed);
            notify(std::move(changed));
            return;
        }
        notify(std::move(changed));
    }
}

}  // namespace tessora
