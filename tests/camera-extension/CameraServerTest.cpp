/*
 * Runs a camera server and its clients in one process over a real Unix socket. Nothing happens on
 * the server side until a test calls dispatchIo on the hand-driven loop, so each step is send or
 * connect, dispatch, then read the reply. A new client first receives the device and property
 * messages; one accepted as the app may then pass a pool, start, and send frames that reach the
 * fake output. The tests also pin down who is refused, what ends a connection and which hang-up
 * stops the sink.
 */
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "FakeSourceOutput.h"
#include "ManualLoop.h"
#include "base/Log.h"
#include "camera-extension/CameraServer.h"

namespace tessora::camera {
namespace {

// A client counts as the app when the executable reported for its pid is this path; tests choose
// the role by passing this or another path to systemWhere.
const std::string appPath = "/usr/libexec/tessora/Tessora";

// The test process is both ends; the fake /proc says what its executable is.
AdmissionSystem systemWhere(std::string executable, uid_t ownUid = ::getuid()) {
    // First the uid the server takes for its own, then the lookup from pid to executable. Both
    // values are captured by copy, because the lambdas outlive this call inside the server.
    return {[ownUid] { return ownUid; },
            [executable](pid_t pid) -> base::Expected<std::string, int> {
                if (pid == ::getpid()) return executable;
                return base::unexpected(ENOENT);
            }};
}

// Waits up to 2 s for one message; none when nothing came or the server hung up.
base::Expected<Received, WireError> receiveWithin(int fd, int timeoutMs = 2000) {
    pollfd item{fd, POLLIN, 0};
    // A timeout and a failed poll both come back as ETIMEDOUT. A hang-up makes poll return at
    // once, so it is receiveMessage that reports it, and callers can tell silence from a closed
    // connection.
    if (::poll(&item, 1, timeoutMs) <= 0) {
        return base::unexpected(WireError{ProtocolError::system, ETIMEDOUT});
    }
    return receiveMessage(fd);
}

class CameraServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/camsrv-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        device.setPlaceholderFont(TESSORA_SOURCE_DIR "/resources/fonts/LiberationSans-Regular.ttf");
    }
    void TearDown() override {
        // The server has to go first: device is declared after it and would otherwise be destroyed
        // before it, and the socket's folder should still exist while the server shuts down.
        server.reset();
        std::filesystem::remove_all(root);
    }

    // Call this once before connectClient. A failed assertion here leaves only this helper, not
    // the calling test.
    void serve(AdmissionSystem system) {
        auto socket = CameraSocket::listen(root + "/tessora");
        ASSERT_TRUE(socket);
        server.emplace(loop, device, std::move(*socket), SinkAdmission(appPath, std::move(system)));
    }

    // A connected client that has read the device and props messages.
    UniqueFd connectClient(bool readGreeting = true) {
        UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s/tessora/camera.sock",
                      root.c_str());
        // The kernel completes the connect as soon as the socket listens, so this does not block
        // although server and client share a thread; the dispatch afterwards lets the server take
        // the connection and greet it.
        EXPECT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        loop.dispatchIo();
        if (readGreeting) {
            // Taking both greetings off the queue means that the next message a test reads is the
            // answer to its own action.
            auto device = receiveWithin(fd.get());
            EXPECT_TRUE(device && std::holds_alternative<DeviceMessage>(device->message));
            auto props = receiveWithin(fd.get());
            EXPECT_TRUE(props && std::holds_alternative<PropsMessage>(props->message));
        }
        return fd;
    }

    void sendAll(int fd, const std::vector<Message>& messages, int poolFd = -1) {
        for (const Message& message : messages) {
            // The descriptor travels with the pool message only. All messages are queued before
            // the single dispatch, so the server finds them waiting together.
            const bool pool = std::holds_alternative<PoolMessage>(message);
            ASSERT_TRUE(sendMessage(fd, message, pool ? poolFd : -1));
        }
        loop.dispatchIo();
    }

    // The server hung up on fd, after whatever it still had to say.
    static bool hungUp(int fd) {
        // Reads past queued messages until an error ends the loop. A timeout is an error too, but
        // of kind system, so a connection left open yields false after two seconds.
        for (;;) {
            auto received = receiveWithin(fd);
            if (!received) {
                return received.error().error == ProtocolError::hangUp;
            }
        }
    }

    base::LogCapture capture;
    std::string root;
    ManualLoop loop;
    FakeSourceOutput output;
    std::optional<CameraServer> server;
    // The callback looks up server at each call, since device exists before serve() fills the
    // optional and still exists after TearDown has emptied it.
    KameraDevice device{loop, output, [this](const PropsMessage& props) {
                            if (server) server->announce(props);
                        }};
};

TEST_F(CameraServerTest, EveryClientHearsTheDeviceThenItsPropertiesThenEachChange) {
    serve(systemWhere("/usr/bin/pw-grab"));
    UniqueFd first = connectClient(false);
    UniqueFd second = connectClient(false);
    for (const int fd : {first.get(), second.get()}) {
        auto deviceMessage = receiveWithin(fd);
        ASSERT_TRUE(deviceMessage);
        EXPECT_EQ(std::get<DeviceMessage>(deviceMessage->message), KameraDevice::deviceMessage());
        auto props = receiveWithin(fd);
        ASSERT_TRUE(props);
        EXPECT_EQ(std::get<PropsMessage>(props->message), (PropsMessage{"0", "1280x720@30", ""}));
    }
    device.startSource();
    device.recordClient("7", "pw-grab");
    for (const int fd : {first.get(), second.get()}) {
        // Each of the two device calls announces once. The first message is read and dropped; the
        // second must carry both changes, demand "1" and the client name.
        ASSERT_TRUE(receiveWithin(fd));
        auto props = receiveWithin(fd);
        ASSERT_TRUE(props);
        EXPECT_EQ(std::get<PropsMessage>(props->message),
                  (PropsMessage{"1", "1280x720@30", "pw-grab"}));
    }
}

TEST_F(CameraServerTest, TheAppFeedsFramesThroughItsSlots) {
    serve(systemWhere(appPath));
    device.startSource();
    UniqueFd client = connectClient();
    auto slots = FrameSlotWriter::create(FrameSlotLayout::packed(64, 36));
    ASSERT_TRUE(slots);
    // Slot 2 rather than 0, so that a slot number lost on the way would show in the release
    // message.
    std::byte* picture = slots->slot(2);
    for (int i = 0; i < 64 * 36; ++i) {  // green
        // Four bytes per pixel, with green at offset 1 and alpha at 3. Rows follow each other
        // without a gap, so one counter covers all 64 * 36 pixels.
        picture[i * 4 + 1] = std::byte{255};
        picture[i * 4 + 3] = std::byte{255};
    }
    sendAll(client.get(),
            {slots->layout().poolMessage(), StartMessage{}, FrameMessage{2, 1, 0, 64, 36}},
            slots->fd());

    ASSERT_EQ(output.sent.size(), 1u);
    EXPECT_EQ(output.sent[0].width, 64);
    EXPECT_EQ(output.sent[0].pixel10, (std::array<int, 4>{0, 255, 0, 255}));
    auto release = receiveWithin(client.get());
    ASSERT_TRUE(release);
    EXPECT_EQ(std::get<ReleaseMessage>(release->message).slot, 2);
    EXPECT_TRUE(server->sinkStream().running());
    EXPECT_TRUE(server->sinkStream().waiting());
    EXPECT_EQ(capture.lines().back(),
              "notice provider Senke: pid " + std::to_string(::getpid()) + " ist die App");

    sendAll(client.get(), {StopMessage{}});
    EXPECT_FALSE(server->sinkStream().running());
}

TEST_F(CameraServerTest, ARefusedClientHearsItOnceAndFeedsNothing) {
    serve(systemWhere("/usr/bin/other"));
    device.startSource();
    UniqueFd client = connectClient();
    auto slots = FrameSlotWriter::create(FrameSlotLayout::packed(64, 36));
    ASSERT_TRUE(slots);
    sendAll(client.get(),
            {slots->layout().poolMessage(), StartMessage{}, FrameMessage{0, 1, 0, 64, 36}},
            slots->fd());

    const std::string pid = std::to_string(::getpid());
    auto refused = receiveWithin(client.get());
    ASSERT_TRUE(refused);
    EXPECT_EQ(std::get<RefusedMessage>(refused->message).text,
              "pid " + pid + ": nicht die App (/usr/bin/other)");
    // Silence can only be shown by waiting it out, so the limit is 50 ms instead of two seconds.
    EXPECT_FALSE(receiveWithin(client.get(), 50));  // no release, no second refusal
    EXPECT_TRUE(output.sent.empty());
    EXPECT_FALSE(server->sinkStream().running());
    EXPECT_EQ(server->connectionCount(), 1u);  // it may still read the properties
    const auto lines = capture.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "error provider Senke abgelehnt: pid " + pid +
                            ": nicht die App (/usr/bin/other)"),
              lines.end());
}

TEST_F(CameraServerTest, AnotherUserIsClosedAtOnce) {
    // The peer's uid is the real one of this process, so the server's own is shifted instead: with
    // uid 1000 the server believes it runs as 1001.
    serve(systemWhere(appPath, ::getuid() + 1));
    UniqueFd client = connectClient(false);
    // The very first read must be the hang-up: a foreign user gets neither greeting nor refusal
    // text.
    auto first = receiveWithin(client.get());
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().error, ProtocolError::hangUp);
    EXPECT_EQ(server->connectionCount(), 0u);
    EXPECT_EQ(capture.lines().back(), "error provider Verbindung abgelehnt: pid " +
                                          std::to_string(::getpid()) + ", uid " +
                                          std::to_string(::getuid()));
}

TEST_F(CameraServerTest, AProtocolErrorIsTheLossOfTheClient) {
    serve(systemWhere(appPath));
    // Raw text, because several of these cannot be expressed as a typed message. The numbers sit
    // just outside what the 64x36 pool allows, such as width 65.
    const struct {
        const char* what;
        bool pool;
        std::string text;
    } cases[] = {
        {"frame without a pool", false,
         R"({"type":"frame","slot":0,"seq":1,"pts_ns":0,"width":64,"height":36})"},
        {"slot out of range", true,
         R"({"type":"frame","slot":6,"seq":1,"pts_ns":0,"width":64,"height":36})"},
        {"frame larger than its slot", true,
         R"({"type":"frame","slot":0,"seq":1,"pts_ns":0,"width":65,"height":36})"},
        {"a message only the extension sends", true,
         R"({"type":"props","demand":"1","format":"1280x720@30","clients":""})"},
        {"no JSON", true, "frame 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UniqueFd client = connectClient();
        auto slots = FrameSlotWriter::create(FrameSlotLayout::packed(64, 36));
        ASSERT_TRUE(slots);
        if (c.pool) {
            sendAll(client.get(), {slots->layout().poolMessage()}, slots->fd());
        }
        sendAll(client.get(), {StartMessage{}});
        // Proves the sink was running before the bad message, so that finding it stopped below is
        // due to that message.
        ASSERT_TRUE(server->sinkStream().running());
        ASSERT_EQ(::send(client.get(), c.text.data(), c.text.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(c.text.size()));
        loop.dispatchIo();
        EXPECT_TRUE(hungUp(client.get()));
        EXPECT_FALSE(server->sinkStream().running());
        // One server serves all the cases, so each must leave no connection behind for the next.
        EXPECT_EQ(server->connectionCount(), 0u);
    }
}

TEST_F(CameraServerTest, OnlyTheAppsHangUpStopsTheSink) {
    serve(systemWhere(appPath));
    UniqueFd app = connectClient();
    UniqueFd reader = connectClient();
    sendAll(app.get(), {StartMessage{}});
    ASSERT_TRUE(server->sinkStream().running());

    // Both connections have the same pid and executable, but only app sent a start. The sink
    // therefore has to be tied to the connection, not to the process.
    reader.reset();
    loop.dispatchIo();
    EXPECT_EQ(server->connectionCount(), 1u);
    EXPECT_TRUE(server->sinkStream().running());

    app.reset();
    loop.dispatchIo();
    EXPECT_EQ(server->connectionCount(), 0u);
    EXPECT_FALSE(server->sinkStream().running());
    EXPECT_FALSE(server->sinkStream().client());
}

}  // namespace
}  // namespace tessora::camera
