/*
 * Exercises where the camera socket is placed and how it is claimed, using real files in a fresh
 * temporary folder for each fixture test. Listening creates or tightens a private directory,
 * replaces a socket file nobody serves, and yields to one that still answers. The returned object
 * owns the file: when it ends, the socket path disappears. Refusals are told apart by error code.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "camera-extension/CameraSocket.h"

namespace tessora::camera {
namespace {

namespace fs = std::filesystem;

// Socket addresses hold 108 bytes, so the folder sits directly under /tmp.
class CameraSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp puts the final name over the X characters.
        char pattern[] = "/tmp/camsock-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        // Only named here, not created: some tests need listen() to make it, others prepare it
        // themselves.
        dir = root + "/tessora";
    }
    void TearDown() override { fs::remove_all(root); }

    static mode_t modeOf(const std::string& path) {
        struct stat info {};
        // lstat reports a symbolic link as itself, so a link could not pass for the directory or
        // socket it points to.
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info.st_mode;
    }
    static bool connects(const std::string& path) {
        // The type must match the listener's, or connect fails even with a live server. The probe
        // connection closes on return.
        UniqueFd client(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        return ::connect(client.get(), reinterpret_cast<const sockaddr*>(&address),
                         sizeof address) == 0;
    }

    std::string root;
    std::string dir;
};

TEST(CameraSocketDirectory, OptionOrRuntimeDirNeverTmp) {
    // A given option is used unchanged, while the runtime directory gets "/tessora" appended.
    EXPECT_EQ(*socketDirectory(std::string("/srv/x"), "/run/user/1000"), "/srv/x");
    EXPECT_EQ(*socketDirectory(std::nullopt, "/run/user/1000"), "/run/user/1000/tessora");
    // The cast gives the list one element type; a bare nullptr beside string literals would not
    // compile. The last entry is refused for being relative.
    for (const char* unusable : {static_cast<const char*>(nullptr), "", "run/user/1000"}) {
        const auto read = socketDirectory(std::nullopt, unusable);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), CameraSocketError::noRuntimeDir);
    }
}

TEST_F(CameraSocketTest, CreatesPrivateDirectoryAndSocket) {
    auto socket = CameraSocket::listen(dir);
    ASSERT_TRUE(socket) << socket.error().logText();
    EXPECT_EQ(socket->path(), dir + "/camera.sock");
    EXPECT_TRUE(S_ISDIR(modeOf(dir)));
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so those must be
    // clear as well.
    EXPECT_EQ(modeOf(dir) & 07777, 0700u);
    EXPECT_TRUE(S_ISSOCK(modeOf(socket->path())));
    EXPECT_EQ(modeOf(socket->path()) & 07777, 0600u);
    EXPECT_TRUE(connects(socket->path()));

    // Copied first, since the next line moves the socket into a block whose end destroys it.
    const std::string path = socket->path();
    { auto ended = std::move(*socket); }
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(CameraSocketTest, LooseDirectoryOfOursIsTightened) {
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    // The socket ends with this statement, but the directory and its tightened mode remain.
    ASSERT_TRUE(CameraSocket::listen(dir));
    EXPECT_EQ(modeOf(dir) & 07777, 0700u);
}

TEST_F(CameraSocketTest, StaleSocketIsReplacedLiveOneRefuses) {
    {
        // a dead extension's socket: bound, then closed without removing the file
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        UniqueFd dead(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s/camera.sock", dir.c_str());
        ASSERT_EQ(::bind(dead.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    }
    auto first = CameraSocket::listen(dir);
    ASSERT_TRUE(first) << first.error().logText();
    EXPECT_TRUE(connects(first->path()));

    // first must still be alive here; its answering socket is what sets this call apart from the
    // stale case above.
    const auto second = CameraSocket::listen(dir);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().error, CameraSocketError::alreadyRunning);
    EXPECT_EQ(second.error().logText(), "läuft schon");
    EXPECT_TRUE(connects(first->path()));  // the running one keeps its socket
}

TEST_F(CameraSocketTest, RefusesPathsItMustNotUse) {
    const std::string file = root + "/file";
    std::ofstream(file) << "x";
    const std::string link = root + "/link";
    // The link leads to a usable directory of our own, so the refusal can only come from its being
    // a link.
    ASSERT_EQ(::symlink(root.c_str(), link.c_str()), 0);
    const std::string occupied = root + "/occupied";
    ASSERT_EQ(::mkdir(occupied.c_str(), 0700), 0);
    std::ofstream(occupied + "/camera.sock") << "not a socket";

    const struct {
        std::string directory;
        CameraSocketError error;
    } cases[] = {
        {file, CameraSocketError::directoryUnusable},
        {link, CameraSocketError::directoryUnusable},
        {occupied, CameraSocketError::pathOccupied},
        {root + "/" + std::string(100, 'd'), CameraSocketError::pathTooLong},
    };
    // In the last case the folder has 19 + 1 + 100 = 120 characters, already over the 108 of an
    // address before "/camera.sock" is added.
    for (const auto& c : cases) {
        const auto socket = CameraSocket::listen(c.directory);
        ASSERT_FALSE(socket) << c.directory;
        EXPECT_EQ(socket.error().error, c.error) << c.directory;
    }
    // The refused call must leave a file that is not a socket in place.
    EXPECT_TRUE(fs::is_regular_file(occupied + "/camera.sock"));
}

}  // namespace
}  // namespace tessora::camera
