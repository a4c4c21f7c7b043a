/*
 * Pins down the result codes of KameraMicReaderOpen for objects planted under a fresh name: 0 for
 * a usable ring, 1 for a wrong owner or mode, 100 for a wrong shape or kind, and ENOENT when
 * nothing is there. Refused opens, like closed readers, must leave the reader's fields empty,
 * which expectClosed() checks.
 */
#include <cerrno>
#include <cstdint>
#include <optional>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "microphone-ring/MicrophoneRing.h"
#include "microphone-ring/TestRing.h"

namespace tessora::testing {
namespace {

void expectClosed(const KameraMicReader& reader) {
    EXPECT_EQ(reader.header, nullptr);
    EXPECT_EQ(reader.samples, nullptr);
    EXPECT_EQ(reader.mappedBytes, 0u);
}

TEST(KameraMicReaderTest, OpensOnlyAPrivateRingOfTheRightShape) {
    struct Row {
        const char* label;
        std::size_t length;
        mode_t mode;
        std::optional<RawHeader> header;
        int expected;
    };
    // The valid length is 64 header bytes plus 48000 samples of 4 bytes, 192064 in all; 192060 is
    // thus one sample short. Each row departs from a valid ring in one respect, so a wrong result
    // points at the check concerned.
    const Row rows[] = {
        {"a valid ring", 192064, 0600, RawHeader{}, 0},
        {"a valid ring of page-rounded length", pageRoundedLength(), 0600, RawHeader{}, 0},
        {"group and others may write (0664)", 192064, 0664, RawHeader{}, 1},
        {"group may read (0640)", 192064, 0640, RawHeader{}, 1},
        {"others may read (0604)", 192064, 0604, RawHeader{}, 1},
        {"others may write (0602)", 192064, 0602, RawHeader{}, 1},
        {"length 0", 0, 0600, std::nullopt, 100},
        {"length 63", 63, 0600, RawHeader{}, 100},
        {"a valid header but length 192060", 192060, 0600, RawHeader{}, 100},
        {"a foreign magic", 192064, 0600, RawHeader{.magic = 0x43575a4d}, 100},
        {"version 2", 192064, 0600, RawHeader{.version = 2}, 100},
        {"sample rate 44100", 192064, 0600, RawHeader{.sampleRate = 44100}, 100},
        {"two channels", 192064, 0600, RawHeader{.channels = 2}, 100},
        {"48001 ring frames", 192064, 0600, RawHeader{.ringFrames = 48001}, 100},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        TestRingName name;
        ASSERT_TRUE(makeObject(name.str(), row.length, row.mode, row.header));
        // Taken before the open, so the comparison at the end covers opening, reading and closing.
        const auto before = objectBytes(name);
        KameraMicReader reader;
        EXPECT_EQ(KameraMicReaderOpen(&reader, name.c_str()), row.expected);
        if (row.expected == 0) {
            // The mapping covers the object's whole length, so the page-rounded row expects more
            // than 192064 here.
            EXPECT_EQ(reader.mappedBytes, row.length);
            EXPECT_EQ(reinterpret_cast<const unsigned char*>(reader.samples),
                      reinterpret_cast<const unsigned char*>(reader.header) + 64);
            // The last sample starts at byte 192060, so this read reaches the very end of a ring
            // of minimal length.
            EXPECT_EQ(reader.samples[47999], rawSample(47999));
            KameraMicReaderClose(&reader);
        }
        expectClosed(reader);
        // Holds for refused rows as well: an open that fails after mapping must undo it.
        EXPECT_FALSE(mapped(name));
        EXPECT_EQ(objectBytes(name), before);  // a reader never writes
        EXPECT_EQ(objectStatus(name).mode, row.mode);
    }
}

TEST(KameraMicReaderTest, AMissingRingGivesENOENT) {
    TestRingName name;
    KameraMicReader reader;
    EXPECT_EQ(KameraMicReaderOpen(&reader, name.c_str()), ENOENT);
    expectClosed(reader);
}

// The first open succeeds, which shows that the later refusal comes from the changed mode alone
// and that permissions are examined on each open. The writer still has the ring open meanwhile.
TEST(KameraMicReaderTest, AWritersRingOpenedUpToTheGroupIsRefused) {
    TestRingName name;
    KameraMicWriter writer;
    ASSERT_EQ(KameraMicWriterOpen(&writer, name.c_str()), 0);
    KameraMicReader reader;
    ASSERT_EQ(KameraMicReaderOpen(&reader, name.c_str()), 0);
    KameraMicReaderClose(&reader);
    ASSERT_EQ(chmod(name.path().c_str(), 0640), 0);
    EXPECT_EQ(KameraMicReaderOpen(&reader, name.c_str()), 1);
    expectClosed(reader);
    KameraMicWriterClose(&writer);
}

// A FIFO opened for reading waits for a writer; planted under the ring's name it would hang the
// audio daemon's main loop. This test hangs (and times out) if the open blocks.
TEST(KameraMicReaderTest, AFifoUnderTheNameDoesNotBlock) {
    TestRingName name;
    ASSERT_EQ(mkfifo(name.path().c_str(), 0600), 0);
    KameraMicReader reader;
    // The mode is private and the owner right, so the result is the one for a wrong kind of
    // object, not 1.
    EXPECT_EQ(KameraMicReaderOpen(&reader, name.c_str()), 100);
    expectClosed(reader);
}

// Both rows expect 1, although a FIFO of our own gives 100: ownership takes precedence over the
// kind of object.
TEST(KameraMicReaderTest, ARingOfAnotherUserGives1) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give an object to another user";
    constexpr uid_t stranger = 54321;
    struct Row {
        const char* label;
        bool fifo;
    };
    for (const Row& row : {Row{"a valid ring", false}, Row{"a FIFO", true}}) {
        SCOPED_TRACE(row.label);
        TestRingName name;
        if (row.fifo) {
            ASSERT_EQ(mkfifo(name.path().c_str(), 0600), 0);
        } else {
            ASSERT_TRUE(makeObject(name.str(), 192064, 0600));
        }
        // Done last, once the object is complete, so that the owner is all that sets the first row
        // apart from a valid ring.
        ASSERT_EQ(chown(name.path().c_str(), stranger, stranger), 0);
        KameraMicReader reader;
        EXPECT_EQ(KameraMicReaderOpen(&reader, name.c_str()), 1);
        expectClosed(reader);
        EXPECT_FALSE(mapped(name));
    }
}

}  // namespace
}  // namespace tessora::testing
