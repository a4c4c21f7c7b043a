/*
 * Runs the socket side of the camera on the device loop. acceptPending greets a new peer with the
 * device and its properties and registers readable for it; readable drains the messages into
 * handle, which settles once whether the client may feed the sink and then passes pools, starts,
 * stops and frames on. Frames go from m_sink to the device, and freed slots return to the client
 * through release. Callbacks find connections by id in m_connections, so they tolerate a client
 * that is already gone.
 */
#include "camera-extension/CameraServer.h"

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/socket.h>

#include "base/Log.h"

namespace tessora::camera {

namespace {

constexpr base::Log log{"software.ombrelon.tessora.extension", "provider"};

// Merges several lambdas into one callable for std::visit; the using declaration puts their call
// operators into one overload set, from which the message type picks.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// The four kinds a client may send; handle closes the connection on any other.
bool isSinkMessage(const Message& message) {
    return std::holds_alternative<PoolMessage>(message) ||
           std::holds_alternative<StartMessage>(message) ||
           std::holds_alternative<StopMessage>(message) ||
           std::holds_alternative<FrameMessage>(message);
}

}  // namespace

CameraServer::CameraServer(DeviceLoop& loop, KameraDevice& device, CameraSocket socket,
                           SinkAdmission admission)
    : m_loop(loop),
      m_device(device),
      m_socket(std::move(socket)),
      m_admission(std::move(admission)),
      m_sink(
          loop, [this](const BgraFrame& frame) { m_device.relay(frame); },
          [this](ClientId id, int slot) { release(id, slot); }) {
    // Registered in the body, when every member exists, because the callback uses the whole
    // server.
    m_listenIo = m_loop.addIo(m_socket.fd(), [this](std::uint32_t) { acceptPending(); });
}

// The callbacks hold this, so they are taken off the loop before the members go away.
CameraServer::~CameraServer() {
    for (auto& entry : m_connections) {
        m_loop.removeIo(entry.second->io);
    }
    if (m_listenIo != 0) {
        m_loop.removeIo(m_listenIo);
    }
}

void CameraServer::announce(const PropsMessage& props) {
    // close erases from m_connections, which would invalidate the iterator of the running loop, so
    // failed ids are collected and closed afterwards.
    std::vector<ClientId> broken;
    for (auto& [id, connection] : m_connections) {
        if (!send(*connection, props)) {
            broken.push_back(id);
        }
    }
    for (const ClientId id : broken) {
        close(id, "Eigenschaften nicht zustellbar");
    }
}

void CameraServer::acceptPending() {
    // Accepts until the queue is empty. EINTR and ECONNABORTED concern a single attempt and are
    // retried; other errors are logged and end this round.
    for (;;) {
        UniqueFd fd(::accept4(m_socket.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR &&
                errno != ECONNABORTED) {
                log.error("Verbindung nicht angenommen: %d", errno);
            }
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return;
        }
        const auto credentials = peerCredentials(fd.get());
        if (!credentials) {
            log.error("Verbindung abgelehnt: SO_PEERCRED nicht lesbar (%d)", credentials.error());
            continue;
        }
        std::optional<AdmittedPeer> peer = m_admission.accept(*credentials);
        if (!peer) {
            continue;  // another user: closed at once
        }
        auto connection = std::make_unique<Connection>();
        connection->fd = std::move(fd);
        connection->peer = std::move(*peer);
        log.notice("Client verbunden: pid %d %{public}s",
                   static_cast<long long>(connection->peer.pid),
                   connection->peer.executable.value_or("-"));
        // The connection is not yet in the map or on the loop, so after a failed greeting dropping
        // the pointer is all the cleanup needed.
        if (!send(*connection, KameraDevice::deviceMessage()) ||
            !send(*connection, m_device.snapshot())) {
            continue;
        }
        // The callback captures the id, not the connection. Ids count up and are not reused, so a
        // late event cannot reach a newer client.
        const ClientId id = m_nextId++;
        connection->io = m_loop.addIo(connection->fd.get(),
                                      [this, id](std::uint32_t events) { readable(id, events); });
        m_connections.emplace(id, std::move(connection));
    }
}

void CameraServer::readable(ClientId id, std::uint32_t events) {
    // Messages sent right before a hang-up are still read and handled.
    for (;;) {
        auto found = m_connections.find(id);
        if (found == m_connections.end()) {
            return;
        }
        Connection& connection = *found->second;
        // A failed send during handle or release only sets this flag. The close happens here,
        // where no caller further up still uses the connection.
        if (connection.broken) {
            close(id, "Nachricht nicht zustellbar");
            return;
        }
        auto received = receiveMessage(connection.fd.get());
        if (!received) {
            const WireError& error = received.error();
            if (error.error == ProtocolError::system &&
                (error.errnoValue == EAGAIN || error.errnoValue == EWOULDBLOCK)) {
                // The queue is empty at this point: after a hang-up nothing more can come,
                // otherwise the client is merely idle.
                if ((events & (POLLHUP | POLLERR)) != 0) {
                    close(id, "aufgelegt");
                }
                return;
            }
            if (error.error == ProtocolError::system && error.errnoValue == EINTR) {
                continue;
            }
            close(id, error.error == ProtocolError::hangUp ? std::string("aufgelegt")
                                                           : error.logText());
            return;
        }
        // false means that close has destroyed the connection, so the reference must not be used
        // again.
        if (!handle(id, connection, std::move(*received))) {
            return;
        }
    }
}

bool CameraServer::handle(ClientId id, Connection& connection, Received received) {
    const Message& message = received.message;
    if (!isSinkMessage(message)) {
        close(id, "unerwartete Nachricht");
        return false;
    }
    // The verdict is kept for the life of the connection, so checkSink runs once and a refusal is
    // sent once.
    if (!connection.admitted) {
        const SinkVerdict verdict = m_admission.checkSink(connection.peer);
        connection.admitted = verdict.admitted;
        if (!verdict.admitted) {
            // The client hears the reason without the log's own prefix.
            constexpr std::string_view prefix = "Senke abgelehnt: ";
            std::string text = verdict.text;
            if (text.starts_with(prefix)) {
                text.erase(0, prefix.size());
            }
            if (!send(connection, RefusedMessage{std::move(text)})) {
                close(id, "Ablehnung nicht zustellbar");
                return false;
            }
        }
    }
    // true keeps the refused client connected: it still receives announcements, while its sink
    // messages end here.
    if (!*connection.admitted) {
        return true;
    }
    return std::visit(
        Overloaded{
            [&](const PoolMessage& pool) {
                // Only the descriptor is moved out of received; pool refers into received.message
                // and stays valid.
                auto slots = FrameSlotReader::map(std::move(received.fd), pool);
                if (!slots) {
                    close(id, slots.error().logText());
                    return false;
                }
                // A later pool replaces this pointer, and shared ownership lets a holder of the
                // old mapping finish with it.
                connection.slots = std::make_shared<const FrameSlotReader>(std::move(*slots));
                return true;
            },
            [&](const StartMessage&) {
                m_sink.admit(id);
                m_sink.start();
                return true;
            },
            [&](const StopMessage&) {
                m_sink.stop();
                return true;
            },
            [&](const FrameMessage& frame) {
                // A frame sent before any pool finds slots null and ends the connection just as
                // bad numbers do. With a slotCount of 3, slots 0 to 2 pass; a frame may be smaller
                // than the layout but not larger.
                const auto& slots = connection.slots;
                // Reading past a slot would read another frame or beyond the mapping.
                if (!slots || frame.slot < 0 || frame.slot >= slots->layout().slotCount ||
                    frame.width < 1 || frame.height < 1 || frame.width > slots->layout().width ||
                    frame.height > slots->layout().height) {
                    close(id, "Bild ausserhalb der Slots");
                    return false;
                }
                m_sink.offer(id, SinkFrame{slots, frame});
                return true;
            },
            [&](const auto&) { return true; },
        },
        message);
}

// Marks a failed connection instead of closing it, because callers such as handle still hold the
// reference. Once marked, nothing more is sent on it.
bool CameraServer::send(Connection& connection, const Message& message) {
    if (connection.broken) {
        return false;
    }
    auto sent = sendMessage(connection.fd.get(), message);
    if (!sent) {
        connection.broken = true;
        return false;
    }
    return true;
}

void CameraServer::release(ClientId id, int slot) {
    // A failed send marks the connection; its reader closes it once the current message ends.
    auto found = m_connections.find(id);
    if (found != m_connections.end()) {
        send(*found->second, ReleaseMessage{slot});
    }
}

void CameraServer::close(ClientId id, const std::string& reason) {
    auto found = m_connections.find(id);
    if (found == m_connections.end()) {
        return;
    }
    // Taken out of the map before the entry is erased, since the loop handle and the pid are still
    // needed. The descriptor thus stays open until after removeIo, and a release triggered by
    // clientLost finds no entry.
    const std::unique_ptr<Connection> connection = std::move(found->second);
    m_connections.erase(found);
    m_loop.removeIo(connection->io);
    log.notice("Client getrennt: pid %d: %{public}s", static_cast<long long>(connection->peer.pid),
               reason);
    m_sink.clientLost(id);
}

}  // namespace tessora::camera
