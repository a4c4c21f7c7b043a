/*
 * Checks the shared-memory microphone ring end to end: how the writer creates, attaches, clears,
 * replaces or refuses an object, and how writer and reader copy frames through it. The tests act
 * on the ring through the KameraMic calls, then look at the result from outside, as raw bytes,
 * inode, mode and owner under /dev/shm, or compare it with a small model that repeats the wrap
 * arithmetic. Most rings live under a TestRingName, whose destructor unlinks them even when an
 * assertion ends the test early. The last test uses the user's real ring name instead, and the
 * foreign-owner tests need root.
 */
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "microphone-ring/FaultInjection.h"
#include "microphone-ring/MicrophoneRing.h"
#include "microphone-ring/TestRing.h"

namespace tessora::testing {
namespace {

// The first 24 bytes of a freshly initialised ring, as the plug-in and `xxd` see them.
const std::vector<unsigned char> freshHeaderBytes = {
    0x43, 0x4d, 0x5a, 0x57, 0x01, 0x00, 0x00, 0x00, 0x80, 0xbb, 0x00, 0x00,
    0x01, 0x00, 0x00, 0x00, 0x80, 0xbb, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// Copies with memcpy because the bytes are not float objects and need not be aligned. There is no
// bounds check: index 47999 reads bytes 192060 to 192063, so the caller must first make sure that
// 192064 bytes are there.
float sampleAt(const std::vector<unsigned char>& bytes, std::size_t index) {
    float sample;
    std::memcpy(&sample, bytes.data() + KameraMicHeaderBytes + index * sizeof sample, sizeof sample);
    return sample;
}

// Reads in the machine's own byte order, as the ring stores it. The tests use offset 32, where the
// heartbeat lies.
std::uint64_t u64At(const std::vector<unsigned char>& bytes, std::size_t offset) {
    std::uint64_t value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// Looks at the ring's frames only. In an object of page-rounded length the bytes after the last
// frame are not examined.
bool allSamplesZero(const std::vector<unsigned char>& bytes) {
    for (std::size_t i = 0; i < KameraMicRingFrames; ++i) {
        if (sampleAt(bytes, i) != 0.0f) return false;
    }
    return true;
}

// The closed state equals that of a writer that was never opened, so this serves after a close,
// after a failed open and for a fresh handle alike.
void expectClosed(const KameraMicWriter& writer) {
    EXPECT_EQ(writer.header, nullptr);
    EXPECT_EQ(writer.samples, nullptr);
    EXPECT_EQ(writer.mappedBytes, 0u);
    EXPECT_EQ(writer.fd, -1);
}

TEST(KameraMicWriterTest, CreatesTheRingForItsUserAlone) {
    TestRingName name;
    const mode_t oldMask = umask(0);  // a lax umask must not leak into the ring's mode
    KameraMicWriter writer;
    const int status = KameraMicWriterOpen(&writer, name.c_str());
    // Restored before the status is asserted: ASSERT_EQ leaves the test on failure, and the umask
    // belongs to the whole process, so later tests would inherit it.
    umask(oldMask);
    ASSERT_EQ(status, 0);

    // 64 header bytes plus 48000 mono frames of 4 bytes: 64 + 192000 = 192064.
    EXPECT_EQ(writer.mappedBytes, 192064u);
    EXPECT_GE(writer.fd, 0);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(writer.samples),
              reinterpret_cast<unsigned char*>(writer.header) + 64);
    const ObjectStatus object = objectStatus(name);
    EXPECT_EQ(object.size, 192064);
    EXPECT_EQ(object.mode, 0600u);
    EXPECT_EQ(object.owner, geteuid());
    const auto bytes = objectBytes(name);
    ASSERT_EQ(bytes.size(), 192064u);
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 24), freshHeaderBytes);
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 24, bytes.begin() + 64), std::vector<unsigned char>(40, 0));
    EXPECT_TRUE(allSamplesZero(bytes));

    KameraMicWriterClose(&writer);
    expectClosed(writer);
    EXPECT_TRUE(objectStatus(name).exists);  // closing keeps the object
    // Has to be asked separately from the descriptor, since a mapping outlives the close of its
    // fd.
    EXPECT_FALSE(mapped(name));
}

TEST(KameraMicWriterTest, ExistingObjectsAreAttachedClearedOrReplaced) {
    // Attached keeps inode, counter, heartbeat and samples; clearedInPlace keeps inode and length
    // but zeroes the contents; replaced means a new inode of 192064 bytes.
    enum class Outcome { attached, clearedInPlace, replaced };
    struct Row {
        const char* label;
        std::size_t length;
        mode_t mode;
        std::optional<RawHeader> header;
        Outcome outcome;
    };
    // A write index above 48000 shows that the counter is a running total and not a position in
    // the ring.
    const RawHeader valid{.writeIndex = 123456, .heartbeatNanos = 777};
    // The rows fix the precedence. A wrong length means replacement even under a valid header;
    // with a fitting length, a zero magic or a single wrong field is cleared in place, while a
    // nonzero foreign magic is replaced.
    std::vector<Row> rows = {
        {"valid ring, opened up to 0644", 192064, 0644, valid, Outcome::attached},
        {"valid ring of page-rounded length", pageRoundedLength(), 0600, valid, Outcome::attached},
        {"zero magic", 192064, 0600, RawHeader{.magic = 0}, Outcome::clearedInPlace},
        {"sample rate 44100, page-rounded", pageRoundedLength(), 0600,
         RawHeader{.sampleRate = 44100, .writeIndex = 5}, Outcome::clearedInPlace},
        {"version 2", 192064, 0600, RawHeader{.version = 2}, Outcome::clearedInPlace},
        {"two channels", 192064, 0600, RawHeader{.channels = 2}, Outcome::clearedInPlace},
        {"ring of 0 frames", 192064, 0600, RawHeader{.ringFrames = 0}, Outcome::clearedInPlace},
        {"length 1000", 1000, 0600, valid, Outcome::replaced},
        {"length 63", 63, 0600, valid, Outcome::replaced},
        {"length 192060", 192060, 0600, valid, Outcome::replaced},
        {"foreign magic", 192064, 0600, RawHeader{.magic = 0x12345678}, Outcome::replaced},
    };
    // 192064 rounds up to 192512 with 4 KiB pages but to 196608 with 16 or 64 KiB pages. There the
    // length is a legitimate one and the row would expect the wrong outcome, so it is added only
    // elsewhere.
    if (pageRoundedLength() != 196608) {
        rows.push_back({"length 196608, not this machine's page rounding", 196608, 0600, valid, Outcome::replaced});
    }

    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        TestRingName name;
        ASSERT_TRUE(makeObject(name.str(), row.length, row.mode, row.header));
        // Held open so a replaced object's inode cannot be handed out again.
        const int before = open(name.path().c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(before, 0);
        const ino_t oldInode = objectStatus(name).inode;

        KameraMicWriter writer;
        ASSERT_EQ(KameraMicWriterOpen(&writer, name.c_str()), 0);
        const ObjectStatus object = objectStatus(name);
        const auto bytes = objectBytes(name);
        // Holds for every outcome, so attaching to the 0644 ring must also take the extra
        // permissions away.
        EXPECT_EQ(object.mode, 0600u);
        // At least, not exactly, because a page-rounded object keeps its length. It must stop the
        // test on failure, as the reads below do not check bounds.
        ASSERT_GE(bytes.size(), 192064u);
        // Stops short of the write index and the heartbeat, which an attached ring keeps; the
        // cases below check those by outcome.
        EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 20),
                  std::vector<unsigned char>(freshHeaderBytes.begin(), freshHeaderBytes.begin() + 20));
        switch (row.outcome) {
        case Outcome::attached:
            EXPECT_EQ(object.inode, oldInode);
            EXPECT_EQ(static_cast<std::size_t>(object.size), row.length);
            EXPECT_EQ(KameraMicWriterWriteCount(&writer), 123456u);
            EXPECT_EQ(u64At(bytes, 32), 777u);
            // rawSample is never zero, here 0.25 + 999 / 4000, so a cleared ring cannot pass for a
            // kept one. Index 47999 is the last frame.
            EXPECT_EQ(sampleAt(bytes, 47999), rawSample(47999));
            break;
        case Outcome::clearedInPlace:
            EXPECT_EQ(object.inode, oldInode);
            EXPECT_EQ(static_cast<std::size_t>(object.size), row.length);
            EXPECT_EQ(KameraMicWriterWriteCount(&writer), 0u);
            EXPECT_EQ(u64At(bytes, 32), 0u);
            EXPECT_TRUE(allSamplesZero(bytes));
            break;
        case Outcome::replaced: {
            EXPECT_NE(object.inode, oldInode);
            EXPECT_EQ(object.size, 192064);
            EXPECT_EQ(KameraMicWriterWriteCount(&writer), 0u);
            EXPECT_TRUE(allSamplesZero(bytes));
            // The descriptor still reaches the old object after its name is gone. A link count of
            // 0 proves the unlink, and the unchanged size that it was not truncated on the way.
            struct stat old {};
            ASSERT_EQ(fstat(before, &old), 0);
            EXPECT_EQ(old.st_nlink, 0u);
            EXPECT_EQ(static_cast<std::size_t>(old.st_size), row.length);  // removed, not rewritten
            break;
        }
        }
        KameraMicWriterClose(&writer);
        close(before);
    }
}

TEST(KameraMicWriterTest, GivesUpWith17WhenTheNewObjectIsUnusableToo) {
    TestRingName name;
    ASSERT_TRUE(makeObject(name.str(), 1000, 0600));
    replantAfterUnlink(name.str());
    KameraMicWriter writer;
    EXPECT_EQ(KameraMicWriterOpen(&writer, name.c_str()), 17);
    // Set back before the scope ends, because the destructor of the name calls shm_unlink itself.
    replantAfterUnlink({});
    expectClosed(writer);
    EXPECT_FALSE(objectStatus(name).exists);
    EXPECT_FALSE(mapped(name));
}

TEST(KameraMicWriterTest, AFailingModeChangeReturnsItsErrorAndLeavesNothingOpen) {
    TestRingName name;
    // Counted before the open, so that a descriptor left behind by the failing path shows as a
    // difference even though writer.fd already reads -1.
    const int descriptors = openDescriptors();
    failFchmodWith(EIO);
    KameraMicWriter writer;
    EXPECT_EQ(KameraMicWriterOpen(&writer, name.c_str()), EIO);
    // Set back at once, since makeObject in other tests depends on fchmod too.
    failFchmodWith(0);
    expectClosed(writer);
    EXPECT_EQ(openDescriptors(), descriptors);
    EXPECT_FALSE(mapped(name));
}

// An object of another user squatting the name must neither be used nor removed: otherwise it
// could play someone else's audio as this user's microphone.
TEST(KameraMicWriterTest, AnotherUsersObjectGives1AndStaysUntouched) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give an object to another user";
    constexpr uid_t stranger = 54321;
    struct Row {
        const char* label;
        mode_t mode;
        std::optional<RawHeader> header;
    };
    // Two rows would be attached and one replaced if the user owned them, so the owner has to be
    // checked before header or mode matter.
    const Row rows[] = {
        {"a valid ring, 0644", 0644, RawHeader{.writeIndex = 99}},
        {"a valid ring, 0600", 0600, RawHeader{}},
        {"foreign bytes, 0666", 0666, RawHeader{.magic = 0x11111111}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        TestRingName name;
        ASSERT_TRUE(makeObject(name.str(), 192064, row.mode, row.header));
        ASSERT_EQ(chown(name.path().c_str(), stranger, stranger), 0);
        // Taken after the chown, so both snapshots describe the stranger's object. Root can read
        // it whatever its mode.
        const auto bytesBefore = objectBytes(name);
        const ObjectStatus before = objectStatus(name);

        KameraMicWriter writer;
        EXPECT_EQ(KameraMicWriterOpen(&writer, name.c_str()), 1);
        expectClosed(writer);
        const ObjectStatus after = objectStatus(name);
        EXPECT_EQ(after.inode, before.inode);
        EXPECT_EQ(after.mode, row.mode);
        EXPECT_EQ(after.owner, stranger);
        EXPECT_EQ(objectBytes(name), bytesBefore);
    }
}

// A user without write permission on the squatter gets EACCES from the open; the writer still
// has to say whose object it is.
TEST(KameraMicWriterTest, AnObjectTheUserCannotOpenIsStillReportedAsForeign) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    TestRingName name;
    ASSERT_TRUE(makeObject(name.str(), 192064, 0600));
    const auto bytesBefore = objectBytes(name);

    // Only the child gives up root. The parent keeps it to inspect the object afterwards and to
    // unlink it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        constexpr uid_t nobody = 65534;
        // The group goes first, because without root the process may no longer change it. Setting
        // real, effective and saved ids together leaves no way back to root.
        if (setresgid(nobody, nobody, nobody) != 0 || setresuid(nobody, nobody, nobody) != 0) _exit(200);
        KameraMicWriter writer;
        const int status = KameraMicWriterOpen(&writer, name.c_str());
        // _exit skips the destructors, so the child does not unlink the name the parent still
        // needs, and runs none of the test framework's exit work. The result travels as the exit
        // code: 200 for a failed change of user, 201 for a handle left open, otherwise the open's
        // status.
        _exit(writer.fd == -1 && writer.header == nullptr ? status : 201);
    }
    int childStatus = 0;
    ASSERT_EQ(waitpid(child, &childStatus, 0), child);
    // A child killed by a signal has no exit code, so this must hold before WEXITSTATUS means
    // anything.
    ASSERT_TRUE(WIFEXITED(childStatus));
    EXPECT_EQ(WEXITSTATUS(childStatus), 1);
    EXPECT_EQ(objectStatus(name).owner, 0u);
    EXPECT_EQ(objectBytes(name), bytesBefore);
}

// The ring as the writer sees it; `ring[i]` mirrors sample index i.
class RingModel {
public:
    explicit RingModel(float fill) : ring(KameraMicRingFrames, fill) {}
    // What a write of `count` frames (values from `frames`, or silence) at `start` must leave.
    void write(std::uint64_t start, const std::vector<float>* frames, std::uint64_t count) {
        // Skips the frames a longer block would overwrite itself. With start 0 and count 50000, i
        // runs from 2000: slots 2000 to 47999 get frames 2000 to 47999, then slots 0 to 1999 get
        // frames 48000 to 49999.
        for (std::uint64_t i = count > ring.size() ? count - ring.size() : 0; i < count; ++i) {
            ring[(start + i) % ring.size()] = frames ? (*frames)[i] : 0.0f;
        }
    }
    std::vector<float> ring;
};

// Starts at 1 so that no frame equals silence. Floats hold whole numbers exactly up to 2^24, so
// the longest ramp, 100000, still has distinct values.
std::vector<float> ramp(std::uint32_t count) {
    std::vector<float> frames(count);
    for (std::uint32_t i = 0; i < count; ++i) frames[i] = static_cast<float>(i + 1);
    return frames;
}

std::vector<float> ringOf(const KameraMicWriter& writer) {
    // Two pointers select the range constructor, giving a copy of the whole ring. The writer must
    // be open, as samples is null otherwise.
    return {writer.samples, writer.samples + KameraMicRingFrames};
}

// Frames are laid out by the validated constants; the header fields other code can overwrite
// after open must neither move nor bound a copy, on either side.
struct Scribble {
    // An empty optional leaves that field as the open wrote it.
    const char* label;
    std::optional<std::uint32_t> ringFrames;
    std::optional<std::uint32_t> channels;
};
const Scribble noScribble{"valid header", std::nullopt, std::nullopt};
// Chosen to hurt any copy that trusts them: 0 as a modulus divides by zero, 48001 runs one frame
// past the end, and 2^32-1 lies far outside the mapping.
const Scribble scribbles[] = {
    noScribble,
    {"ringFrames 0", 0u, std::nullopt},
    {"ringFrames 1", 1u, std::nullopt},
    {"ringFrames 48001", 48001u, std::nullopt},
    {"ringFrames 2^32-1", 0xffffffffu, std::nullopt},
    {"channels 0", std::nullopt, 0u},
    {"channels 2", std::nullopt, 2u},
    {"channels 2^32-1", std::nullopt, 0xffffffffu},
};

TEST(KameraMicWriterTest, WritesLandModuloTheRingAndAdvanceByTheWholeBlock) {
    struct Row {
        const char* label;
        std::uint64_t writeIndex;
        std::uint32_t count;
        bool silence;
    };
    const Row rows[] = {
        {"a block of 480", 0, 480, false},
        {"a block crossing the end: head at the end, tail at 0", 47990, 20, false},
        {"50000 frames keep the last 48000, from writeIndex + 2000 on", 0, 50000, false},
        {"a long block crossing the end", 47000, 100000, false},
        {"exactly one ring, off by five", 5, 48000, false},
        {"silence zeroes and counts", 47990, 20, true},
        {"count 0 changes nothing", 100, 0, false},
    };
    for (const Scribble& scribble : scribbles) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(scribble.label) + ": " + row.label);
            TestRingName name;
            KameraMicWriter writer;
            ASSERT_EQ(KameraMicWriterOpen(&writer, name.c_str()), 0);
            KameraMicReader reader;
            ASSERT_EQ(KameraMicReaderOpen(&reader, name.c_str()), 0);
            // A nonzero fill lets untouched frames be told from frames that silence zeroed.
            std::fill(writer.samples, writer.samples + KameraMicRingFrames, 7.0f);
            writer.header->writeIndex = row.writeIndex;
            // Done after both opens, so neither sees the altered fields while validating; only the
            // copies that follow do.
            if (scribble.ringFrames) writer.header->ringFrames = *scribble.ringFrames;
            if (scribble.channels) writer.header->channels = *scribble.channels;

            const std::vector<float> frames = ramp(row.count);
            const std::uint64_t before = KameraMicNowNs();
            if (row.silence) {
                KameraMicWriterWriteSilence(&writer, row.count);
            } else {
                KameraMicWriterWrite(&writer, frames.data(), row.count);
            }
            const std::uint64_t after = KameraMicNowNs();

            RingModel model(7.0f);
            // In the row starting at 47000 with 100000 frames, the first one kept is frame 52000,
            // in slot 99000 % 48000 = 3000, and the last lands in slot 2999.
            model.write(row.writeIndex, row.silence ? nullptr : &frames, row.count);
            EXPECT_EQ(ringOf(writer), model.ring);
            const std::uint64_t end = row.writeIndex + row.count;
            EXPECT_EQ(KameraMicWriterWriteCount(&writer), end);
            EXPECT_EQ(KameraMicReaderWriteCount(&reader), end);
            const std::uint64_t heartbeat = KameraMicReaderHeartbeat(&reader);
            if (row.count == 0) {
                // The index was set directly in the header, so an empty write must leave the
                // heartbeat at the zero of a fresh ring.
                EXPECT_EQ(heartbeat, 0u);
            } else {
                EXPECT_GE(heartbeat, before);
                EXPECT_LE(heartbeat, after);
            }

            // The reader gets back the newest ring's worth, in order, across the end.
            const std::uint32_t kept = std::min(row.count, KameraMicRingFrames);
            // The spare element is a guard that shows a copy running one frame too far. It also
            // keeps the buffer non-empty for a count of 0.
            std::vector<float> read(kept + 1, -1.0f);
            KameraMicReaderRead(&reader, end - kept, read.data(), kept);
            for (std::uint32_t i = 0; i < kept; ++i) {
                const float expected = row.silence ? 0.0f : frames[row.count - kept + i];
                ASSERT_EQ(read[i], expected) << "frame " << i;
            }
            EXPECT_EQ(read[kept], -1.0f);  // nothing past the count
            KameraMicReaderClose(&reader);
            KameraMicWriterClose(&writer);
        }
    }
}

TEST(KameraMicWriterTest, ReadsWrapAsOftenAsNeededWhateverTheHeaderSays) {
    for (const Scribble& scribble : scribbles) {
        SCOPED_TRACE(scribble.label);
        TestRingName name;
        KameraMicWriter writer;
        ASSERT_EQ(KameraMicWriterOpen(&writer, name.c_str()), 0);
        const std::vector<float> frames = ramp(KameraMicRingFrames);
        // Fills exactly one ring from slot 0, so slot n holds n + 1 and any read can be predicted
        // from its slot alone.
        KameraMicWriterWrite(&writer, frames.data(), KameraMicRingFrames);
        KameraMicReader reader;
        ASSERT_EQ(KameraMicReaderOpen(&reader, name.c_str()), 0);
        if (scribble.ringFrames) writer.header->ringFrames = *scribble.ringFrames;
        if (scribble.channels) writer.header->channels = *scribble.channels;

        struct Read {
            std::uint64_t first;
            std::uint32_t count;
        };
        // The reads cross the end once, go round more than twice, start at a huge index and ask
        // for nothing. The huge one needs a 64-bit modulo: it maps to slot 40320, whereas its low
        // 32 bits alone would give slot 0.
        for (const Read& r : {Read{47000, 2000}, Read{5, 100000}, Read{0xffffffff00000000u, 300}, Read{3, 0}}) {
            std::vector<float> read(r.count + 1, -1.0f);
            KameraMicReaderRead(&reader, r.first, read.data(), r.count);
            for (std::uint32_t i = 0; i < r.count; ++i) {
                ASSERT_EQ(read[i], frames[(r.first + i) % KameraMicRingFrames]) << r.first << "+" << i;
            }
            EXPECT_EQ(read[r.count], -1.0f);
        }
        KameraMicReaderClose(&reader);
        KameraMicWriterClose(&writer);
    }
}

TEST(KameraMicWriterTest, HeartbeatStampsTheBootClock) {
    TestRingName name;
    KameraMicWriter writer;
    ASSERT_EQ(KameraMicWriterOpen(&writer, name.c_str()), 0);
    timespec boot {};
    ASSERT_EQ(clock_gettime(CLOCK_BOOTTIME, &boot), 0);
    const auto bootNs = static_cast<std::uint64_t>(boot.tv_sec) * 1'000'000'000u + boot.tv_nsec;
    KameraMicWriterHeartbeat(&writer);
    const std::uint64_t stamp = writer.header->heartbeatNanos;
    // The boot clock was read before the stamp, so the stamp cannot be smaller. This also keeps
    // the unsigned subtraction below from wrapping.
    EXPECT_GE(stamp, bootNs);
    // Five seconds allow for a slow machine, while a wall-clock stamp, counted from 1970, would be
    // decades ahead.
    EXPECT_LT(stamp - bootNs, 5'000'000'000u);
    EXPECT_EQ(KameraMicWriterWriteCount(&writer), 0u);  // a heartbeat writes no frames
    KameraMicWriterClose(&writer);
}

TEST(KameraMicWriterTest, ClosedHandlesDoNothing) {
    KameraMicWriter writer;
    const float frame = 1.0f;
    // The writer was never opened, so header and samples are null and each call has to return
    // before touching them.
    KameraMicWriterWrite(&writer, &frame, 1);
    KameraMicWriterWriteSilence(&writer, 1);
    KameraMicWriterHeartbeat(&writer);
    KameraMicWriterClose(&writer);
    EXPECT_EQ(KameraMicWriterWriteCount(&writer), 0u);
    expectClosed(writer);

    KameraMicReader reader;
    float read = -1.0f;
    KameraMicReaderRead(&reader, 0, &read, 1);
    // The buffer is left as it was, not filled with silence, so a caller has to set its own
    // default before reading.
    EXPECT_EQ(read, -1.0f);
    EXPECT_EQ(KameraMicReaderWriteCount(&reader), 0u);
    EXPECT_EQ(KameraMicReaderHeartbeat(&reader), 0u);
    KameraMicReaderClose(&reader);
}

TEST(KameraMicWriterTest, ReopeningAttachesAndKeepsCounting) {
    TestRingName name;
    KameraMicWriter writer;
    ASSERT_EQ(KameraMicWriterOpen(&writer, name.c_str()), 0);
    const std::vector<float> frames = ramp(1000);
    KameraMicWriterWrite(&writer, frames.data(), 1000);
    KameraMicWriterClose(&writer);

    ASSERT_EQ(KameraMicWriterOpen(&writer, name.c_str()), 0);
    EXPECT_EQ(KameraMicWriterWriteCount(&writer), 1000u);
    // The first run's last frame survived the close, so the reopen attached to the ring and did
    // not clear it.
    EXPECT_EQ(writer.samples[999], 1000.0f);
    KameraMicWriterWrite(&writer, frames.data(), 10);
    EXPECT_EQ(KameraMicWriterWriteCount(&writer), 1010u);
    // Writing resumes at slot 1000, right behind the old frames, because the position comes from
    // the counter in the shared header.
    EXPECT_EQ(writer.samples[1000], 1.0f);
    KameraMicWriterClose(&writer);
}

TEST(KameraMicWriterTest, UnlinkRemovesTheNameButNotAMapping) {
    TestRingName name;
    KameraMicWriter writer;
    ASSERT_EQ(KameraMicWriterOpen(&writer, name.c_str()), 0);
    EXPECT_EQ(KameraMicUnlink(name.c_str()), 0);
    EXPECT_FALSE(objectStatus(name).exists);
    KameraMicWriterWriteSilence(&writer, 480);  // the mapping stays usable
    EXPECT_EQ(KameraMicWriterWriteCount(&writer), 480u);
    // The error number is the return value itself, so a caller can tell an absent ring from other
    // failures.
    EXPECT_EQ(KameraMicUnlink(name.c_str()), ENOENT);
    KameraMicWriterClose(&writer);
}

TEST(KameraMicWriterTest, BadNamesGiveTheSystemsError) {
    KameraMicWriter writer;
    // A shared-memory name may hold no slash beyond the leading one, so the system refuses it and
    // no object is created that would need removing.
    EXPECT_EQ(KameraMicWriterOpen(&writer, "/qtz.tessora.mic-test/nested"), EINVAL);
    expectClosed(writer);
    KameraMicReader reader;
    EXPECT_EQ(KameraMicReaderOpen(&reader, "/qtz.tessora.mic-test/nested"), EINVAL);
}

TEST(KameraMicWriterTest, NoNameMeansTheUsersOwnRing) {
    const std::string path = "/dev/shm/qtz.tessora.mic-" + std::to_string(geteuid());
    // An existing ring may be in live use, and this test would attach to it and finally unlink it.
    if (access(path.c_str(), F_OK) == 0) GTEST_SKIP() << path << " is in use";
    KameraMicWriter writer;
    ASSERT_EQ(KameraMicWriterOpen(&writer, nullptr), 0);
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, geteuid());
    KameraMicReader reader;
    EXPECT_EQ(KameraMicReaderOpen(&reader, nullptr), 0);
    KameraMicReaderClose(&reader);
    KameraMicWriterClose(&writer);
    // Writer, reader and unlink must all resolve a null name to the same path; the check below
    // shows that this one did.
    EXPECT_EQ(KameraMicUnlink(nullptr), 0);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace tessora::testing
