/*
 * Checks the shared memory that carries frames from the app's FrameSlotWriter to the extension's
 * FrameSlotReader. The writer creates a sealed file, and the reader maps a descriptor of it
 * together with the PoolMessage that describes its layout. The reader must refuse a file whose
 * seals, size or layout do not fit, because it relies on them for as long as the mapping lives.
 * The helpers build files with chosen flaws and read back the real mapping permissions.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "camera-extension/protocol/CameraProtocol.h"

namespace tessora::camera {
namespace {

// Packed means no padding after a row: 64 pixels of 4 bytes give a stride of 256.
const FrameSlotLayout layout = FrameSlotLayout::packed(64, 32);

UniqueFd memfdOf(std::size_t bytes, int seals) {
    // Without MFD_ALLOW_SEALING the file would start out sealed against further seals, and
    // F_ADD_SEALS below would fail.
    UniqueFd fd(::memfd_create("test-slots", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    EXPECT_TRUE(fd);
    // The size has to be set before the seals, since F_SEAL_GROW would forbid it afterwards.
    EXPECT_EQ(::ftruncate(fd.get(), static_cast<off_t>(bytes)), 0);
    if (seals != 0) {
        EXPECT_EQ(::fcntl(fd.get(), F_ADD_SEALS, seals), 0);
    }
    return fd;
}

// map() takes a UniqueFd of its own, while the writer or the const table keeps the original, so
// the reader is given a second descriptor of the same file.
UniqueFd duplicate(int fd) { return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

// The permissions /proc/self/maps lists for the mapping that starts at `address`.
std::string permissionsAt(const void* address) {
    // Lines in maps begin with "start-end" in hex without 0x. The dash at the end makes the whole
    // start address match and not just its first digits.
    char start[32];
    std::snprintf(start, sizeof start, "%lx-", reinterpret_cast<unsigned long>(address));
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.rfind(start, 0) == 0) {
            // The four characters after the first blank, such as "r--s"; the s stands for a shared
            // mapping.
            return line.substr(line.find(' ') + 1, 4);
        }
    }
    return "none";
}

TEST(FrameSlots, ExtensionReadsWhatTheAppWrites) {
    auto writer = FrameSlotWriter::create(layout);
    ASSERT_TRUE(writer) << writer.error().logText();
    // Fills the last slot to its end, so that the reader's check of the final byte also covers the
    // far end of the mapping.
    std::memset(writer->slot(5), 0x7f, layout.slotBytes());
    std::memset(writer->slot(0), 0x01, 4);
    // sealed: the app itself can no longer shrink or grow the file under the reader
    EXPECT_NE(::ftruncate(writer->fd(), 0), 0);
    EXPECT_EQ(errno, EPERM);

    auto reader = FrameSlotReader::map(duplicate(writer->fd()), layout.poolMessage());
    ASSERT_TRUE(reader) << reader.error().logText();
    EXPECT_EQ(reader->slot(5)[layout.slotBytes() - 1], std::byte{0x7f});
    EXPECT_EQ(reader->slot(0)[0], std::byte{0x01});
    EXPECT_EQ(reader->slot(1)[0], std::byte{0x00});
    // Valid slots are 0 to 5; an index outside them gives null and not a pointer past the mapping.
    EXPECT_EQ(reader->slot(6), nullptr);
    // the extension can never write into the app's memory
    EXPECT_EQ(permissionsAt(reader->slot(0)), "r--s");
    EXPECT_EQ(permissionsAt(writer->slot(0)), "rw-s");
    EXPECT_EQ(reader->slot(-1), nullptr);
}

TEST(FrameSlots, ExtensionRefusesSlotsItCannotTrust) {
    // Shrinking must be barred because reading a mapped page beyond the file's end raises SIGBUS.
    // The table drops one seal at a time to show that each is required.
    const int all = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    UniqueFd writeEnd(pipeFds[1]);
    // Each row has one flaw. In the last one a row needs 64 * 4 = 256 bytes but the stride is 252;
    // the pipe, which cannot carry seals at all, is reported as notSealed.
    const struct {
        const char* name;
        UniqueFd fd;
        PoolMessage pool;
        ProtocolError error;
    } cases[] = {
        {"unsealed", memfdOf(layout.totalBytes(), 0), layout.poolMessage(),
         ProtocolError::notSealed},
        {"growable", memfdOf(layout.totalBytes(), F_SEAL_SHRINK | F_SEAL_SEAL),
         layout.poolMessage(), ProtocolError::notSealed},
        {"reseal left open", memfdOf(layout.totalBytes(), F_SEAL_SHRINK | F_SEAL_GROW),
         layout.poolMessage(), ProtocolError::notSealed},
        {"no memfd", UniqueFd(pipeFds[0]), layout.poolMessage(), ProtocolError::notSealed},
        {"one byte short", memfdOf(layout.totalBytes() - 1, all), layout.poolMessage(),
         ProtocolError::wrongSize},
        {"larger than told", memfdOf(layout.totalBytes() * 2, all), layout.poolMessage(),
         ProtocolError::wrongSize},
        {"stride under a row", memfdOf(layout.totalBytes(), all), PoolMessage{64, 32, 252, 6},
         ProtocolError::badLayout},
    };
    for (const auto& c : cases) {
        auto reader = FrameSlotReader::map(duplicate(c.fd.get()), c.pool);
        ASSERT_FALSE(reader) << c.name;
        EXPECT_EQ(reader.error().error, c.error) << c.name;
    }
}

TEST(FrameSlots, AppRefusesLayoutsBeyondTheBounds) {
    // In turn: no width, far too large, and a sound 1280x720 layout with 3 slots where the pool
    // has 6.
    for (const FrameSlotLayout& bad :
         {FrameSlotLayout::packed(0, 720), FrameSlotLayout::packed(99999, 99999),
          FrameSlotLayout{1280, 720, 5120, 3}}) {
        EXPECT_EQ(FrameSlotWriter::create(bad).error().error, ProtocolError::badLayout);
    }
}

}  // namespace
}  // namespace tessora::camera
