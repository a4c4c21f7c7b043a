/*
 * Carries one protocol message per packet over a local socket, with the frame memory's descriptor
 * travelling beside the text as ancillary data. Sending and receiving hold to the same pairing: a
 * pool message has exactly one descriptor, every other kind has none. The receiver takes ownership
 * of descriptors before it judges the packet, so each later error return closes them.
 */
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "camera-extension/protocol/CameraProtocol.h"

namespace tessora::camera {

namespace {

using base::unexpected;

// Room for a few descriptors, so that extra ones are received (and closed) rather than cut off.
constexpr std::size_t maxReceivedFds = 4;

WireError systemError(int errnoValue) { return {ProtocolError::system, errnoValue}; }

}  // namespace

std::string WireError::logText() const {
    if (error == ProtocolError::system) {
        return describe(error) + ": " + std::strerror(errnoValue);
    }
    return describe(error);
}

// The descriptor is only lent: the receiver gets its own duplicate and the caller's stays open. A
// negative fd means none. The pairing is checked before anything is sent.
base::Expected<void, WireError> sendMessage(int socket, const Message& message, int fd) {
    const bool carriesFd = std::holds_alternative<PoolMessage>(message);
    if (carriesFd && fd < 0) {
        return unexpected(WireError{ProtocolError::missingFd});
    }
    if (!carriesFd && fd >= 0) {
        return unexpected(WireError{ProtocolError::unexpectedFd});
    }
    auto text = encode(message);
    if (!text) {
        return unexpected(WireError{text.error()});
    }
    iovec data{text->data(), text->size()};
    msghdr header{};
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    // Aligned for cmsghdr because the header macros place one at the start of these bytes.
    // CMSG_SPACE includes trailing padding, while the item's own length below uses CMSG_LEN
    // without it.
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> control{};
    if (carriesFd) {
        header.msg_control = control.data();
        header.msg_controllen = control.size();
        cmsghdr* item = CMSG_FIRSTHDR(&header);
        item->cmsg_level = SOL_SOCKET;
        item->cmsg_type = SCM_RIGHTS;
        item->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(item), &fd, sizeof(int));
    }
    ssize_t sent = 0;
    do {
        // MSG_NOSIGNAL makes a vanished peer show up as EPIPE, reported below as hangUp, instead
        // of raising SIGPIPE, which ends the process by default.
        sent = ::sendmsg(socket, &header, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        return unexpected(errno == EPIPE || errno == ECONNRESET ? WireError{ProtocolError::hangUp}
                                                                : systemError(errno));
    }
    return {};
}

base::Expected<Received, WireError> receiveMessage(int socket) {
    // Exactly as large as the longest permitted message, so anything longer is cut by the kernel
    // and flagged with MSG_TRUNC. The bytes start uninitialised; only the first length of them are
    // read.
    std::array<char, ProtocolLimits::maxMessageBytes> buffer;
    iovec data{buffer.data(), buffer.size()};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * maxReceivedFds)> control{};
    msghdr header{};
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    header.msg_control = control.data();
    header.msg_controllen = control.size();
    ssize_t length = 0;
    do {
        // Close-on-exec is set as the descriptors arrive, leaving no gap in which a newly started
        // program could inherit them.
        length = ::recvmsg(socket, &header, MSG_CMSG_CLOEXEC);
    } while (length < 0 && errno == EINTR);
    if (length < 0) {
        return unexpected(errno == ECONNRESET ? WireError{ProtocolError::hangUp}
                                              : systemError(errno));
    }

    // Own every descriptor first, whatever is wrong with the message.
    std::vector<UniqueFd> fds;
    for (cmsghdr* item = CMSG_FIRSTHDR(&header); item != nullptr;
         item = CMSG_NXTHDR(&header, item)) {
        if (item->cmsg_level != SOL_SOCKET || item->cmsg_type != SCM_RIGHTS) {
            continue;
        }
        // The item length includes its header. Where that takes 16 bytes, a length of 24 means (24
        // - 16) / 4 = 2 descriptors.
        const std::size_t count = (item->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(item) + i * sizeof(int), sizeof(int));
            fds.emplace_back(fd);
        }
    }

    // A seqpacket socket reads 0 bytes only at its end; no peer sends an empty message.
    if (length == 0 && fds.empty() && (header.msg_flags & MSG_CTRUNC) == 0) {
        return unexpected(WireError{ProtocolError::hangUp});
    }
    // Has to precede decode, which would see the cut text and could report a syntax error instead
    // of the real cause.
    if ((header.msg_flags & MSG_TRUNC) != 0) {
        return unexpected(WireError{ProtocolError::tooLarge});
    }
    if ((header.msg_flags & MSG_CTRUNC) != 0 || fds.size() > 1) {
        return unexpected(WireError{ProtocolError::unexpectedFd});
    }
    auto message = decode(std::string_view(buffer.data(), static_cast<std::size_t>(length)));
    if (!message) {
        return unexpected(WireError{message.error()});
    }
    // Whether a descriptor belongs here is known only once the message kind has been decoded.
    const bool carriesFd = std::holds_alternative<PoolMessage>(*message);
    if (carriesFd && fds.empty()) {
        return unexpected(WireError{ProtocolError::missingFd});
    }
    if (!carriesFd && !fds.empty()) {
        return unexpected(WireError{ProtocolError::unexpectedFd});
    }
    Received received{std::move(*message), {}};
    if (carriesFd) {
        received.fd = std::move(fds.front());
    }
    return received;
}

}  // namespace tessora::camera
