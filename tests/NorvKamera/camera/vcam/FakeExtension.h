#pragma once
// The camera extension's end of the socket for the sink's tests, in a private directory: it
// accepts one connection, says what device it is, then sends and receives what a test asks for.
// Thread: the test's; the greeting runs on a thread of its own until the sink has connected.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "NorvKamera/camera/CameraInfo.h"
#include "NorvKamera/camera/VirtualCameraSink.h"
#include "camera-extension/protocol/CameraProtocol.h"

namespace tessora::test {

using camera::DeviceMessage;
using camera::Message;
using camera::PropsMessage;

inline const std::vector<std::string> offeredFormats{"1280x720@30", "1920x1080@30", "1280x720@60",
                                              "1920x1080@60"};

inline DeviceMessage ourDevice() {
    return {std::string(virtualCameraDeviceID), "Tessora Virtual Camera", "Tessora", offeredFormats};
}

class FakeExtension {
public:
    FakeExtension() {
        char pattern[] = "/tmp/vcam-sink-XXXXXX";
        m_directory = ::mkdtemp(pattern);
        ::chmod(m_directory.c_str(), 0700);
        m_listener.reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = socketPath();
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        EXPECT_EQ(::bind(m_listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(m_listener.get(), 4), 0);
    }
    ~FakeExtension() {
        if (m_greeter.joinable())
            m_greeter.join();
        m_connection.reset();
        m_listener.reset();
        ::unlink(socketPath().c_str());
        ::rmdir(m_directory.c_str());
    }

    const std::string& directory() const { return m_directory; }
    std::string socketPath() const { return m_directory + "/camera.sock"; }

    VirtualCameraSink::Options options() const {
        VirtualCameraSink::Options options;
        options.socketDirectory = m_directory;
        options.admissionWait = 0.05;
        options.frameWidth = 64;
        options.frameHeight = 36;
        return options;
    }

    // Accepts on a thread of its own, since find blocks until the device message came.
    void greet(std::vector<Message> greeting) {
        m_stopGreeting = false;
        m_greeter = std::thread([this, greeting = std::move(greeting)] {
            // until the sink connects, or gave up without connecting
            for (int turn = 0; turn < 200 && !m_stopGreeting; ++turn) {
                pollfd item{m_listener.get(), POLLIN, 0};
                if (::poll(&item, 1, 50) == 1)
                    break;
            }
            m_connection.reset(::accept4(m_listener.get(), nullptr, nullptr,
                                         SOCK_CLOEXEC | SOCK_NONBLOCK));
            // a sink that refused the server has hung up already: sends may fail
            for (const Message& message : greeting)
                (void)camera::sendMessage(m_connection.get(), message);
        });
    }

    std::shared_ptr<VirtualCameraSink> connect(
        std::vector<Message> greeting = {ourDevice(), PropsMessage{"0", "1280x720@30", ""}},
        std::optional<VirtualCameraSink::Options> options = std::nullopt) {
        greet(std::move(greeting));
        auto sink = VirtualCameraSink::find(virtualCameraDeviceID, options.value_or(this->options()));
        m_stopGreeting = true;
        m_greeter.join();
        return sink;
    }

    void send(const Message& message) {
        ASSERT_TRUE(camera::sendMessage(m_connection.get(), message));
    }

    // The next message from the app, or none within a generous time.
    std::optional<camera::Received> receive() {
        pollfd item{m_connection.get(), POLLIN, 0};
        if (::poll(&item, 1, 5000) != 1)
            return std::nullopt;
        auto received = camera::receiveMessage(m_connection.get());
        if (!received)
            return std::nullopt;
        return std::move(*received);
    }
    template <class M>
    std::optional<M> receiveA() {
        auto received = receive();
        if (!received)
            return std::nullopt;
        if (const auto* message = std::get_if<M>(&received->message))
            return *message;
        return std::nullopt;
    }

    // What a started sink sends: its slots and the start.
    std::optional<camera::FrameSlotReader> acceptStart() {
        auto pool = receive();
        if (!pool || !std::holds_alternative<camera::PoolMessage>(pool->message))
            return std::nullopt;
        auto reader = camera::FrameSlotReader::map(std::move(pool->fd),
                                                   std::get<camera::PoolMessage>(pool->message));
        if (!reader || !receiveA<camera::StartMessage>())
            return std::nullopt;
        return std::move(*reader);
    }

    void hangUp() { m_connection.reset(); }
    // For a sink in another process: waits until it connected and was greeted.
    void waitGreeted() {
        if (m_greeter.joinable())
            m_greeter.join();
    }
    bool connected() const { return static_cast<bool>(m_connection); }

private:
    std::string m_directory;
    base::UniqueFd m_listener;
    base::UniqueFd m_connection;
    std::thread m_greeter;
    std::atomic<bool> m_stopGreeting = false;
};

}  // namespace tessora::test
