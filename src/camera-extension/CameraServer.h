#pragma once
// The extension's side of the socket: accepts the app and any other client of ours, sends each
// the device and its properties, and feeds the sink stream from the one client whose executable
// is the app. A refused client hears "refused" once and its sink messages are ignored; a
// protocol error or a hang-up is the loss of that client.
// Thread: the device loop (DeviceLoop); the server owns the listening socket and every
// connection, and tears them down in its destructor.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "camera-extension/CameraSocket.h"
#include "camera-extension/DeviceLoop.h"
#include "camera-extension/KameraDevice.h"
#include "camera-extension/KameraSinkStream.h"
#include "camera-extension/SinkAdmission.h"

namespace tessora::camera {

class CameraServer {
public:
    CameraServer(DeviceLoop& loop, KameraDevice& device, CameraSocket socket,
                 SinkAdmission admission);
    ~CameraServer();
    CameraServer(const CameraServer&) = delete;
    CameraServer& operator=(const CameraServer&) = delete;

    // Sends props to every connected client.
    void announce(const PropsMessage& props);

    const KameraSinkStream& sinkStream() const { return m_sink; }
    std::size_t connectionCount() const { return m_connections.size(); }

private:
    using ClientId = KameraSinkStream::ClientId;

    struct Connection {
        UniqueFd fd;
        DeviceLoop::Handle io = 0;
        AdmittedPeer peer;
        std::optional<bool> admitted;  // decided at the first sink message
        std::shared_ptr<const FrameSlotReader> slots;
        bool broken = false;  // a send failed; closed once the current step ends
    };

    void acceptPending();
    void readable(ClientId id, std::uint32_t events);
    // false when the message ends the connection
    bool handle(ClientId id, Connection& connection, Received received);
    bool send(Connection& connection, const Message& message);
    void release(ClientId id, int slot);
    void close(ClientId id, const std::string& reason);

    DeviceLoop& m_loop;
    KameraDevice& m_device;
    CameraSocket m_socket;
    SinkAdmission m_admission;
    KameraSinkStream m_sink;
    DeviceLoop::Handle m_listenIo = 0;
    std::map<ClientId, std::unique_ptr<Connection>> m_connections;
    ClientId m_nextId = 1;
};

}  // namespace tessora::camera
