#pragma once
// The contract between the app's camera sink and the camera extension: the messages on their
// SOCK_SEQPACKET socket (one JSON object each, file descriptors by SCM_RIGHTS) and the sealed
// memfd of frame slots. Both ends link this one copy. Thread: any; every call is a plain function
// or an owner used from one thread at a time. Failures are ProtocolError values (with errno for
// system calls); nothing throws. Received descriptors are owned by the caller as UniqueFd.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <utility>
#include <vector>

#include "base/Expected.h"
#include "base/UniqueFd.h"

namespace tessora::camera {

using base::UniqueFd;

// Wire bounds in one place. A size beyond these never reaches geometry or pools.
struct ProtocolLimits {
    static constexpr std::size_t maxMessageBytes = 4096;
    static constexpr int slotCount = 6;
    static constexpr std::int64_t maxWidth = 7680;
    static constexpr std::int64_t maxHeight = 4320;
    static constexpr std::int64_t maxFps = 240;
    static constexpr std::size_t maxFormats = 16;
    static constexpr std::size_t maxDeviceText = 128;  // uid, model and name
};

// extension -> app
struct DeviceMessage {
    std::string uid;
    std::string model;
    std::string name;
    std::vector<std::string> formats;  // StreamFormatSpec texts, in index order
    friend bool operator==(const DeviceMessage&, const DeviceMessage&) = default;
};
// The three property texts as the extension publishes them; their meaning is read by the sink.
struct PropsMessage {
    std::string demand;
    std::string format;
    std::string clients;
    friend bool operator==(const PropsMessage&, const PropsMessage&) = default;
};
struct ReleaseMessage {
    int slot = 0;
    friend bool operator==(const ReleaseMessage&, const ReleaseMessage&) = default;
};
struct RefusedMessage {
    std::string text;
    friend bool operator==(const RefusedMessage&, const RefusedMessage&) = default;
};

// app -> extension. A pool message travels with the slots' memfd and only with it.
struct PoolMessage {
    int width = 0;
    int height = 0;
    int stride = 0;  // bytes per row
    int slotCount = ProtocolLimits::slotCount;
    friend bool operator==(const PoolMessage&, const PoolMessage&) = default;
};
struct StartMessage {
    friend bool operator==(const StartMessage&, const StartMessage&) = default;
};
struct StopMessage {
    friend bool operator==(const StopMessage&, const StopMessage&) = default;
};
struct FrameMessage {
    int slot = 0;
    std::int64_t seq = 0;
    std::int64_t ptsNs = 0;  // CLOCK_MONOTONIC
    int width = 0;
    int height = 0;
    friend bool operator==(const FrameMessage&, const FrameMessage&) = default;
};

using Message = std::variant<DeviceMessage, PropsMessage, ReleaseMessage, RefusedMessage,
                             PoolMessage, StartMessage, StopMessage, FrameMessage>;

enum class ProtocolError {
    tooLarge,       // more than maxMessageBytes
    syntax,         // not one JSON object
    unknownType,    // no or an unknown "type"
    missingField,   // a member the type needs is absent
    unknownField,   // a member the type does not have
    badValue,       // wrong kind, or a number or text out of range
    missingFd,      // a pool message without its memfd
    unexpectedFd,   // descriptors on a message that carries none, or more than one
    hangUp,         // the peer closed the connection
    system,         // a system call failed; see WireError::errnoValue
    badLayout,      // frame slots whose width, height, stride or count are out of range
    notSealed,      // frame slots not sealed against shrinking, growing and resealing
    wrongSize,      // frame slots whose file size is not the layout's
};

// German text for logs.
std::string describe(ProtocolError error);

struct WireError {
    ProtocolError error = ProtocolError::system;
    int errnoValue = 0;  // for system
    std::string logText() const;
    friend bool operator==(const WireError&, const WireError&) = default;
};

// Text form and its strict reader. encode refuses a message that is itself out of range, so a
// peer never sees what decode would refuse.
base::Expected<std::string, ProtocolError> encode(const Message& message);
base::Expected<Message, ProtocolError> decode(std::string_view text);

// One message per sendmsg, never raising SIGPIPE; fd (or -1) travels only with a pool message.
// A full socket fails with system/EAGAIN when the socket is non-blocking.
base::Expected<void, WireError> sendMessage(int socket, const Message& message, int fd = -1);

struct Received {
    Message message;
    UniqueFd fd;  // the pool's memfd, otherwise empty
};
// One message. Descriptors are received close-on-exec and closed again whenever the message is
// refused, so a hostile peer cannot leak them into this process.
base::Expected<Received, WireError> receiveMessage(int socket);

// The geometry of the six BGRA slots; one slot is stride * height bytes.
struct FrameSlotLayout {
    int width = 0;
    int height = 0;
    int stride = 0;
    int slotCount = ProtocolLimits::slotCount;

    static FrameSlotLayout packed(int width, int height) { return {width, height, width * 4}; }
    bool valid() const;
    std::size_t slotBytes() const;
    std::size_t totalBytes() const;
    PoolMessage poolMessage() const { return {width, height, stride, slotCount}; }
    static FrameSlotLayout of(const PoolMessage& pool) {
        return {pool.width, pool.height, pool.stride, pool.slotCount};
    }
};

// A shared mapping of the slots and the memfd behind it, unmapped and closed together.
class FrameSlotMapping {
public:
    FrameSlotMapping() = default;
    FrameSlotMapping(const FrameSlotLayout& layout, UniqueFd fd, std::byte* base)
        : m_layout(layout), m_fd(std::move(fd)), m_base(base) {}
    ~FrameSlotMapping();
    FrameSlotMapping(FrameSlotMapping&& other) noexcept;
    FrameSlotMapping& operator=(FrameSlotMapping&& other) noexcept;
    FrameSlotMapping(const FrameSlotMapping&) = delete;
    FrameSlotMapping& operator=(const FrameSlotMapping&) = delete;

    const FrameSlotLayout& layout() const { return m_layout; }
    int fd() const { return m_fd.get(); }
    std::byte* slot(int index) const;  // null outside 0..slotCount-1

private:
    FrameSlotLayout m_layout;
    UniqueFd m_fd;
    std::byte* m_base = nullptr;
};

// App side: a memfd sized for the layout, mapped for writing, sealed so its size can never
// change. fd() is what a pool message carries.
class FrameSlotWriter {
public:
    static base::Expected<FrameSlotWriter, WireError> create(const FrameSlotLayout& layout);

    const FrameSlotLayout& layout() const { return m_mapping.layout(); }
    int fd() const { return m_mapping.fd(); }
    std::byte* slot(int index) const { return m_mapping.slot(index); }

private:
    explicit FrameSlotWriter(FrameSlotMapping mapping) : m_mapping(std::move(mapping)) {}
    FrameSlotMapping m_mapping;
};

// Extension side: the app's memfd, mapped read-only after its seals and size were checked.
class FrameSlotReader {
public:
    static base::Expected<FrameSlotReader, WireError> map(UniqueFd fd, const PoolMessage& pool);

    const FrameSlotLayout& layout() const { return m_mapping.layout(); }
    const std::byte* slot(int index) const { return m_mapping.slot(index); }

private:
    explicit FrameSlotReader(FrameSlotMapping mapping) : m_mapping(std::move(mapping)) {}
    FrameSlotMapping m_mapping;
};

}  // namespace tessora::camera
