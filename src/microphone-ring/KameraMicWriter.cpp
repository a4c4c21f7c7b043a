// The writer half of the ring: the application creates, attaches, writes and stamps the object.

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/UniqueFd.h"
#include "microphone-ring/MicrophoneRing.h"
#include "microphone-ring/RingShared.h"

namespace {

using namespace tessora::micring;

// Only the user may read the microphone: the ring holds what they say.
constexpr mode_t ringMode = 0600;

// Whether the object at `name` belongs to someone else, for an open that was refused. The
// descriptor is O_PATH, which needs no permission on the object itself; glibc keeps POSIX shared
// memory in /dev/shm.
bool ownedByAnother(const char* name) {
    while (*name == '/') ++name;
    char path[PATH_MAX];
    const int length = std::snprintf(path, sizeof path, "/dev/shm/%s", name);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) return false;
    const tessora::base::UniqueFd fd(open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return false;
    struct stat status {};
    return fstat(fd.get(), &status) == 0 && status.st_uid != geteuid();
}

// Opens the object read-write, creating it when missing: 0 with `fd` set, 1 when it belongs to
// another user, else errno. An existing object is opened without O_CREAT, since the kernel's
// protected_regular refuses O_CREAT on another user's file in sticky /dev/shm, even to root, and
// that EACCES would hide whose object squats the name.
int openObject(const char* name, int& fd) {
    fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, ringMode);
    if (fd >= 0) return 0;
    if (errno != EEXIST) return errno;
    fd = shm_open(name, O_RDWR, 0);
    if (fd >= 0) return 0;
    const int error = errno;
    if (error == EACCES && ownedByAnother(name)) return 1;
    return error;
}

void* mapReadWrite(int fd) {
    return mmap(nullptr, KameraMicObjectBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
}

// The magic goes in last with release ordering: a reader that sees it sees the other fields.
void initialise(KameraMicSharedHeader* header) {
    std::memset(static_cast<void*>(header), 0, KameraMicObjectBytes);
    store(header->version, KameraMicVersion);
    store(header->sampleRate, KameraMicSampleRate);
    store(header->channels, KameraMicChannels);
    store(header->ringFrames, KameraMicRingFrames);
    store(header->magic, KameraMicMagic, std::memory_order_release);
}

void copyOrZero(float* to, const float* from, std::size_t samples) {
    if (samples == 0) return;
    if (from) {
        std::memcpy(to, from, samples * sizeof(float));
    } else {
        std::memset(to, 0, samples * sizeof(float));
    }
}

}  // namespace

int KameraMicWriterOpen(KameraMicWriter* writer, const char* name) noexcept {
    if (!writer) return EINVAL;
    *writer = KameraMicWriter{};
    const RingName ringName(name);

    // A wrong length or a foreign magic is removed and created anew, once.
    for (int pass = 0; pass < 2; ++pass) {
        int opened = -1;
        if (const int status = openObject(ringName.get(), opened)) return status;
        tessora::base::UniqueFd fd(opened);
        struct stat status {};
        if (fstat(fd.get(), &status) != 0) return errno;
        // Someone else's object is left exactly as it is.
        if (status.st_uid != geteuid()) return 1;

        void* mapping = nullptr;
        bool fresh = false;
        const auto length = static_cast<std::size_t>(status.st_size);
        if (length == 0) {
            if (ftruncate(fd.get(), static_cast<off_t>(KameraMicObjectBytes)) != 0) return errno;
            mapping = mapReadWrite(fd.get());
            if (mapping == MAP_FAILED) return errno;
            fresh = true;
        } else if (acceptedLength(length)) {
            mapping = mapReadWrite(fd.get());
            if (mapping == MAP_FAILED) return errno;
            const auto& header = *static_cast<const KameraMicSharedHeader*>(mapping);
            const std::uint32_t magic = load(header.magic, std::memory_order_acquire);
            if (magic == 0) {
                fresh = true;
            } else if (magic == KameraMicMagic) {
                // Another layout of ours is cleared in place; its length stays.
                fresh = !ringLayout(header);
            } else {
                munmap(mapping, KameraMicObjectBytes);
                mapping = nullptr;
            }
        }
        if (!mapping) {
            fd.reset();
            if (shm_unlink(ringName.get()) != 0) return errno;
            continue;
        }

        auto* header = static_cast<KameraMicSharedHeader*>(mapping);
        if (fresh) initialise(header);
        // Whatever mode the object had or was created with, it ends up the user's alone.
        if (fchmod(fd.get(), ringMode) != 0) {
            const int error = errno;
            munmap(mapping, KameraMicObjectBytes);
            return error;
        }
        writer->header = header;
        writer->samples = reinterpret_cast<float*>(static_cast<unsigned char*>(mapping) + KameraMicHeaderBytes);
        writer->mappedBytes = KameraMicObjectBytes;
        writer->fd = fd.release();
        writer->channels = KameraMicChannels;
        writer->ringFrames = KameraMicRingFrames;
        return 0;
    }
    return 17;
}

void KameraMicWriterClose(KameraMicWriter* writer) noexcept {
    if (!writer) return;
    if (writer->header) munmap(writer->header, writer->mappedBytes);
    if (writer->fd >= 0) close(writer->fd);
    *writer = KameraMicWriter{};
}

int KameraMicUnlink(const char* name) noexcept {
    const RingName ringName(name);
    return shm_unlink(ringName.get()) == 0 ? 0 : errno;
}

void KameraMicWriterHeartbeat(KameraMicWriter* writer) noexcept {
    if (!writer || !writer->header) return;
    store(writer->header->heartbeatNanos, KameraMicNowNs());
}

void KameraMicWriterWrite(KameraMicWriter* writer, const float* frames, std::uint32_t count) noexcept {
    if (!writer || !writer->header || count == 0) return;
    // The bounds are the handle's, never the header's: the header is writable by other code.
    const std::uint64_t ringFrames = writer->ringFrames;
    const std::size_t channels = writer->channels;
    // Relaxed: only this writer stores it.
    const std::uint64_t written = load(writer->header->writeIndex);

    std::uint64_t start = written;
    std::uint64_t n = count;
    if (n > ringFrames) {
        const std::uint64_t skip = n - ringFrames;
        if (frames) frames += skip * channels;
        start += skip;
        n = ringFrames;
    }
    const std::uint64_t position = start % ringFrames;
    const std::uint64_t first = std::min(n, ringFrames - position);
    copyOrZero(writer->samples + position * channels, frames, first * channels);
    copyOrZero(writer->samples, frames ? frames + first * channels : nullptr, (n - first) * channels);

    store(writer->header->heartbeatNanos, KameraMicNowNs());
    // Release: a reader that sees the new count sees the samples before it.
    store(writer->header->writeIndex, written + count, std::memory_order_release);
}

void KameraMicWriterWriteSilence(KameraMicWriter* writer, std::uint32_t count) noexcept {
    KameraMicWriterWrite(writer, nullptr, count);
}

std::uint64_t KameraMicWriterWriteCount(const KameraMicWriter* writer) noexcept {
    if (!writer || !writer->header) return 0;
    return load(writer->header->writeIndex);
}

std::uint64_t KameraMicNowNs() noexcept {
    timespec now {};
    if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) return 0;
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}
