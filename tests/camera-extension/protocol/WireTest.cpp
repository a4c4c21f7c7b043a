/*
 * Checks sendMessage() and receiveMessage() over a real socket pair, including the memfd that
 * travels with a pool message. A descriptor must accompany a pool and no other message, and both
 * the sender and the receiver enforce this. sendRaw() goes around the sender's checks so that the
 * receiver's own can be reached. Further tests cover descriptors left open after a refusal, an
 * empty socket and a closed peer.
 */
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "camera-extension/protocol/CameraProtocol.h"

namespace tessora::camera {
namespace {

struct SocketPair {
    UniqueFd app;
    UniqueFd extension;
    SocketPair() {
        int fds[2];
        // SOCK_SEQPACKET keeps message borders: one send arrives as one receive, so the protocol
        // needs no length prefix.
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
        app.reset(fds[0]);
        extension.reset(fds[1]);
    }
};

// The iterator's own descriptor is counted too. It adds the same to every call, so only comparing
// two counts makes sense.
std::size_t openFdCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// A datagram with any text and fd, as a hostile or broken peer could send it.
void sendRaw(int socket, const std::string& text, int fd = -1) {
    // iovec has no const variant, but sendmsg only reads from the buffer.
    iovec data{const_cast<char*>(text.data()), text.size()};
    msghdr header{};
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    // A plain char array need not be aligned for a cmsghdr, hence the alignas. CMSG_SPACE includes
    // the trailing padding; CMSG_LEN below does not.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    // Without a descriptor the control fields stay null and the datagram carries text only.
    if (fd >= 0) {
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        cmsghdr* item = CMSG_FIRSTHDR(&header);
        item->cmsg_level = SOL_SOCKET;
        item->cmsg_type = SCM_RIGHTS;
        item->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(item), &fd, sizeof(int));
    }
    // A failed ASSERT leaves just this function, not the test that called it.
    ASSERT_EQ(::sendmsg(socket, &header, MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

TEST(CameraWire, PoolCarriesTheSlotsAcrossTheSocket) {
    SocketPair pair;
    auto slots = FrameSlotWriter::create(FrameSlotLayout::packed(64, 32));
    ASSERT_TRUE(slots) << slots.error().logText();
    ASSERT_TRUE(sendMessage(pair.app.get(), slots->layout().poolMessage(), slots->fd()));
    // Sent before anything is received: the frame must wait behind the pool and arrive without a
    // descriptor.
    ASSERT_TRUE(sendMessage(pair.app.get(), FrameMessage{1, 1, 42, 64, 32}));

    auto pool = receiveMessage(pair.extension.get());
    ASSERT_TRUE(pool) << pool.error().logText();
    EXPECT_EQ(pool->message, Message(PoolMessage{64, 32, 256, 6}));
    ASSERT_TRUE(pool->fd);
    struct stat sent {}, got {};
    ASSERT_EQ(::fstat(slots->fd(), &sent), 0);
    ASSERT_EQ(::fstat(pool->fd.get(), &got), 0);
    // The received descriptor is a new one, so the inode is what shows that it refers to the same
    // file.
    EXPECT_EQ(sent.st_ino, got.st_ino);
    // Close-on-exec does not travel with a descriptor; the receiving side has to set it anew.
    EXPECT_TRUE(::fcntl(pool->fd.get(), F_GETFD) & FD_CLOEXEC);

    auto frame = receiveMessage(pair.extension.get());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->message, Message(FrameMessage{1, 1, 42, 64, 32}));
    EXPECT_FALSE(frame->fd);
}

TEST(CameraWire, SenderPairsTheMemfdWithPoolOnly) {
    SocketPair pair;
    EXPECT_EQ(sendMessage(pair.app.get(), PoolMessage{4, 4, 16, 6}).error().error,
              ProtocolError::missingFd);
    EXPECT_EQ(sendMessage(pair.app.get(), StartMessage{}, pair.app.get()).error().error,
              ProtocolError::unexpectedFd);
    EXPECT_EQ(sendMessage(pair.app.get(), ReleaseMessage{7}).error().error,
              ProtocolError::badValue);
}

TEST(CameraWire, RefusedMessagesLeaveNoDescriptorBehind) {
    SocketPair pair;
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    UniqueFd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);
    // Taken after the sockets and the pipe are open, so any later rise comes from a received
    // descriptor that was not closed.
    const std::size_t before = openFdCount();

    const struct {
        const char* name;
        std::string text;
        bool withFd;
        ProtocolError error;
    } cases[] = {
        {"fd on a frame", R"({"type":"frame","slot":0,"seq":1,"pts_ns":1,"width":2,"height":2})",
         true, ProtocolError::unexpectedFd},
        {"fd on garbage", "garbage", true, ProtocolError::syntax},
        {"pool without fd", R"({"type":"pool","width":4,"height":4,"stride":16,"slots":6})", false,
         ProtocolError::missingFd},
        {"oversize", std::string(5000, ' '), true, ProtocolError::tooLarge},
    };
    for (const auto& c : cases) {
        // The kernel gives the receiver a duplicate of readEnd, in this same process. It has to be
        // closed even if the text is unreadable or too long.
        sendRaw(pair.app.get(), c.text, c.withFd ? readEnd.get() : -1);
        const auto read = receiveMessage(pair.extension.get());
        ASSERT_FALSE(read) << c.name;
        EXPECT_EQ(read.error().error, c.error) << c.name;
        EXPECT_EQ(openFdCount(), before) << c.name;
    }
}

TEST(CameraWire, EmptySocketAndHangUpAreTold) {
    SocketPair pair;
    // Without O_NONBLOCK the next receive would wait forever, as nothing has been sent.
    ASSERT_EQ(::fcntl(pair.extension.get(), F_SETFL, O_NONBLOCK), 0);
    EXPECT_EQ(receiveMessage(pair.extension.get()).error(), (WireError{ProtocolError::system, EAGAIN}));

    // Closes the app's end, the only one, so the extension's end now sees a hang-up.
    pair.app.reset();
    EXPECT_EQ(receiveMessage(pair.extension.get()).error().error, ProtocolError::hangUp);
    // Sending to a closed peer must come back as an error; a SIGPIPE would end the whole test
    // program.
    EXPECT_EQ(sendMessage(pair.extension.get(), StopMessage{}).error().error, ProtocolError::hangUp);
}

}  // namespace
}  // namespace tessora::camera
