/*
 * Tests the objects that own the writing and the reading end of the microphone ring, on real named
 * shared memory. They check that opening twice keeps the first mapping, that a failed open leaves
 * the owner closed, and that closing or destroying an owner unmaps its end but leaves the named
 * object in place. The tests look at the state through state() and, for an independent view,
 * through the C reader functions and the status of the object.
 */
#include <atomic>
#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

#include "NorvKamera/microphone/MicrophoneRingReader.h"
#include "NorvKamera/microphone/MicrophoneRingWriter.h"
#include "microphone-ring/TestRing.h"

namespace tessora {
namespace {

using testing::TestRingName;

// The tests hold writer.lifecycle around open() and opened(), while heartbeat() and close() are
// called without it.
std::int32_t openLocked(MicrophoneRingWriter& writer) {
    std::lock_guard lock(writer.lifecycle);
    return writer.open();
}

bool openedLocked(MicrophoneRingWriter& writer) {
    std::lock_guard lock(writer.lifecycle);
    return writer.opened();
}

TEST(MicrophoneRingWriterTest, OpensOnceAndAnOpenOwnerDoesNotCallTheLibraryAgain) {
    TestRingName name;
    MicrophoneRingWriter writer(name.str());
    EXPECT_FALSE(openedLocked(writer));
    EXPECT_EQ(writer.state()->fd, -1);

    ASSERT_EQ(openLocked(writer), 0);
    EXPECT_TRUE(openedLocked(writer));
    KameraMicSharedHeader* header = writer.state()->header;
    ASSERT_NE(header, nullptr);

    // Had the library been called again, it would have created the name anew.
    ASSERT_EQ(KameraMicUnlink(name.c_str()), 0);
    EXPECT_EQ(openLocked(writer), 0);
    EXPECT_FALSE(testing::objectStatus(name).exists);
    // Unlinking removes only the name; an existing mapping stays valid. The same pointer shows
    // that the second open kept it.
    EXPECT_EQ(writer.state()->header, header);
}

TEST(MicrophoneRingWriterTest, AFailedOpenStaysClosedAndReturnsTheCode) {
    // The second slash makes the name invalid, and open() is expected to return the errno value
    // itself.
    MicrophoneRingWriter writer(std::string("/qtz.tessora.mic-test/nested"));
    EXPECT_EQ(openLocked(writer), EINVAL);
    EXPECT_FALSE(openedLocked(writer));
    // Both calls must cope with a writer that has no mapping.
    writer.heartbeat();
    writer.close();
    EXPECT_EQ(writer.state()->header, nullptr);
}

TEST(MicrophoneRingWriterTest, HeartbeatsOnlyWhileOpenAndCloseKeepsTheObject) {
    TestRingName name;
    MicrophoneRingWriter writer(name.str());
    writer.heartbeat();  // closed: nothing
    ASSERT_EQ(openLocked(writer), 0);
    KameraMicReader reader;
    ASSERT_EQ(KameraMicReaderOpen(&reader, name.c_str()), 0);
    // Zero means no beat yet, so the beat before the open left no trace in the new ring.
    EXPECT_EQ(KameraMicReaderHeartbeat(&reader), 0u);
    writer.heartbeat();
    const std::uint64_t stamp = KameraMicReaderHeartbeat(&reader);
    EXPECT_GT(stamp, 0u);

    writer.close();
    // A second close must do nothing.
    writer.close();
    EXPECT_FALSE(openedLocked(writer));
    EXPECT_EQ(writer.state()->header, nullptr);
    writer.heartbeat();
    // The reader has a mapping of its own and can still read after the writer has closed. The
    // unchanged stamp shows that the beat after close() wrote nothing.
    EXPECT_EQ(KameraMicReaderHeartbeat(&reader), stamp);
    EXPECT_TRUE(testing::objectStatus(name).exists);
    KameraMicReaderClose(&reader);
}

// The heartbeat queue beats while the main thread closes and reopens; the lock keeps a beat
// from landing in a mapping that is going away.
TEST(MicrophoneRingWriterTest, HeartbeatsRaceNoCloseOrOpen) {
    TestRingName name;
    MicrophoneRingWriter writer(name.str());
    std::atomic<bool> done{false};
    std::thread beats([&] {
        while (!done.load()) writer.heartbeat();
    });
    // Each round maps and unmaps the ring, so beats can fall before, during and after either step.
    // Nothing checks the beats themselves; a write into a vanished mapping would crash the test.
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(openLocked(writer), 0);
        writer.close();
    }
    done = true;
    // The thread uses `writer`, so it has to end before that goes out of scope.
    beats.join();
    EXPECT_FALSE(openedLocked(writer));
}

TEST(MicrophoneRingOwnersTest, ReleaseUnmapsBothEnds) {
    TestRingName name;
    {
        MicrophoneRingWriter writer(name.str());
        ASSERT_EQ(openLocked(writer), 0);
        MicrophoneRingReader reader;
        ASSERT_EQ(reader.open(name.str()), 0);
        EXPECT_TRUE(reader.isOpen());
        EXPECT_NE(reader.state()->header, nullptr);
        // Opening a reader that is already open succeeds as well.
        EXPECT_EQ(reader.open(name.str()), 0);
        EXPECT_TRUE(testing::mapped(name));
    }
    // Neither end was closed by hand, so the destructors at the end of the block did the
    // unmapping. The object outlives both.
    EXPECT_FALSE(testing::mapped(name));
    EXPECT_TRUE(testing::objectStatus(name).exists);
}

TEST(MicrophoneRingReaderTest, AFailedOpenStaysClosed) {
    TestRingName name;
    MicrophoneRingReader reader;
    // A reader does not create the object: nobody has opened a writer on this name, hence ENOENT.
    EXPECT_EQ(reader.open(name.str()), ENOENT);
    EXPECT_FALSE(reader.isOpen());
    reader.close();
    EXPECT_EQ(reader.state()->header, nullptr);
}

}  // namespace
}  // namespace tessora
