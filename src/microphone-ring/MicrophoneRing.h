#pragma once
// The shared-memory ring between the application (writer half) and the microphone plug-in in the
// user's PipeWire daemon (reader half): 48 kHz mono f32 behind a 64-byte header, one per user.
// Thread: write and heartbeat from any writer thread; open/close are the caller's to serialise.
// Failures return int codes (0 ok, 1 foreign owner or open mode, 17 unusable after re-creation,
// 100 header or size mismatch, else errno); nothing logs or throws. The caller owns the handles.

#include <atomic>
#include <cstddef>
#include <cstdint>

inline constexpr std::uint32_t KameraMicMagic = 0x575a4d43;  // "CMZW" in memory
inline constexpr std::uint32_t KameraMicVersion = 1;
inline constexpr std::uint32_t KameraMicSampleRate = 48000;
inline constexpr std::uint32_t KameraMicChannels = 1;
inline constexpr std::uint32_t KameraMicRingFrames = 48000;  // one second
inline constexpr std::size_t KameraMicHeaderBytes = 64;
inline constexpr std::size_t KameraMicObjectBytes =
    KameraMicHeaderBytes + std::size_t{KameraMicRingFrames} * KameraMicChannels * sizeof(float);

// The header as it lies in the shared object, little-endian. `magic`, `writeIndex` and
// `heartbeatNanos` are only ever reached through std::atomic_ref, since another thread or
// process stores them while we look.
struct KameraMicSharedHeader {
    std::uint32_t magic;
    std::uint32_t version;
    std::uint32_t sampleRate;
    std::uint32_t channels;
    std::uint32_t ringFrames;
    std::uint32_t reserved0;
    alignas(std::atomic_ref<std::uint64_t>::required_alignment) std::uint64_t writeIndex;
    alignas(std::atomic_ref<std::uint64_t>::required_alignment) std::uint64_t heartbeatNanos;
    std::uint8_t reserved[24];
};

static_assert(offsetof(KameraMicSharedHeader, magic) == 0);
static_assert(offsetof(KameraMicSharedHeader, version) == 4);
static_assert(offsetof(KameraMicSharedHeader, sampleRate) == 8);
static_assert(offsetof(KameraMicSharedHeader, channels) == 12);
static_assert(offsetof(KameraMicSharedHeader, ringFrames) == 16);
static_assert(offsetof(KameraMicSharedHeader, reserved0) == 20);
static_assert(offsetof(KameraMicSharedHeader, writeIndex) == 24);
static_assert(offsetof(KameraMicSharedHeader, heartbeatNanos) == 32);
static_assert(offsetof(KameraMicSharedHeader, reserved) == 40);
static_assert(sizeof(KameraMicSharedHeader) == KameraMicHeaderBytes);  // samples start at 64
static_assert(KameraMicObjectBytes == 192064);
// Lock-free atomics are address-free, so they work between processes mapping the same object.
static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic_ref<std::uint32_t>::is_always_lock_free);

// Writer handle. Closed: null pointers, 0 sizes, fd -1 (what a default-constructed one is).
// `channels` and `ringFrames` are the values validated at open; the write path never takes a
// bound from the shared header, which other processes can scribble on.
struct KameraMicWriter {
    KameraMicSharedHeader* header = nullptr;
    float* samples = nullptr;  // header + 64
    std::size_t mappedBytes = 0;  // 192064 while open
    int fd = -1;  // kept open while mapped
    std::uint32_t channels = 0;
    std::uint32_t ringFrames = 0;
};

// Reader handle, mapped read-only; keeps no descriptor. Closed: null pointers and 0 sizes.
struct KameraMicReader {
    const KameraMicSharedHeader* header = nullptr;
    const float* samples = nullptr;  // header + 64
    std::size_t mappedBytes = 0;  // the object's whole length as found
    std::uint32_t channels = 0;
    std::uint32_t ringFrames = 0;
};

// A null name means the user's own ring, "/qtz.tessora.mic-<effective uid>".

// Creates or attaches the object (mode 0600, ours only) and maps it read-write.
int KameraMicWriterOpen(KameraMicWriter* writer, const char* name) noexcept;
// Unmaps and closes; the object stays.
void KameraMicWriterClose(KameraMicWriter* writer) noexcept;
// Removes the object's name: 0 or errno.
int KameraMicUnlink(const char* name) noexcept;
// Stamps `heartbeatNanos` with KameraMicNowNs; nothing when closed.
void KameraMicWriterHeartbeat(KameraMicWriter* writer) noexcept;
// Appends `count` frames (null: silence); only the last ring's worth is kept of a longer block,
// but `writeIndex` always advances by `count`. No lock, allocation or system call besides the
// clock: safe on a real-time thread.
void KameraMicWriterWrite(KameraMicWriter* writer, const float* frames, std::uint32_t count) noexcept;
void KameraMicWriterWriteSilence(KameraMicWriter* writer, std::uint32_t count) noexcept;
// Frames ever written; 0 when closed.
std::uint64_t KameraMicWriterWriteCount(const KameraMicWriter* writer) noexcept;

// CLOCK_BOOTTIME in nanoseconds: keeps counting through a system sleep, so the plug-in does not
// take a suspended machine for a live writer.
std::uint64_t KameraMicNowNs() noexcept;

// Maps an existing object read-only once it is ours, not open to group or others, and carries
// the ring's header and size.
int KameraMicReaderOpen(KameraMicReader* reader, const char* name) noexcept;
void KameraMicReaderClose(KameraMicReader* reader) noexcept;
// `writeIndex` with acquire ordering: every frame below it is visible. 0 when closed.
std::uint64_t KameraMicReaderWriteCount(const KameraMicReader* reader) noexcept;
// `heartbeatNanos`; 0 while the writer never wrote or beat, and when closed.
std::uint64_t KameraMicReaderHeartbeat(const KameraMicReader* reader) noexcept;
// Copies `count` frames from absolute frame `firstFrame` on, wrapping as often as needed. It
// checks nothing against the writer: the caller keeps firstFrame within the last ring's worth.
// Copies nothing when closed.
void KameraMicReaderRead(const KameraMicReader* reader, std::uint64_t firstFrame, float* destination,
                         std::uint32_t count) noexcept;
