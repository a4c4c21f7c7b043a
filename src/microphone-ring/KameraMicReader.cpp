// The reader half of the ring: the microphone plug-in maps the application's object read-only.

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/UniqueFd.h"
#include "microphone-ring/MicrophoneRing.h"
#include "microphone-ring/RingShared.h"

using namespace tessora::micring;

int KameraMicReaderOpen(KameraMicReader* reader, const char* name) noexcept {
    if (!reader) return EINVAL;
    *reader = KameraMicReader{};
    const RingName ringName(name);

    // O_NONBLOCK: a FIFO that another user planted under our name must not hang the audio daemon
    // in open; the owner check below then refuses it.
    const tessora::base::UniqueFd fd(shm_open(ringName.get(), O_RDONLY | O_NONBLOCK, 0));
    if (!fd) return errno;
    struct stat status {};
    if (fstat(fd.get(), &status) != 0) return errno;
    // Another user's object could feed us their audio as ours; one open to others could be
    // listened to or rewritten by them.
    if (status.st_uid != geteuid() || (status.st_mode & 077) != 0) return 1;
    if (status.st_size < static_cast<off_t>(KameraMicHeaderBytes)) return 100;
    const auto length = static_cast<std::size_t>(status.st_size);
    // the mapping stays valid once the descriptor closes
    void* mapping = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd.get(), 0);
    const int mapError = errno;
    if (mapping == MAP_FAILED) return mapError;

    const auto* header = static_cast<const KameraMicSharedHeader*>(mapping);
    if (!ringMagic(*header) || !ringLayout(*header) || length < KameraMicObjectBytes) {
        munmap(mapping, length);
        return 100;
    }
    reader->header = header;
    reader->samples =
        reinterpret_cast<const float*>(static_cast<const unsigned char*>(mapping) + KameraMicHeaderBytes);
    reader->mappedBytes = length;
    reader->channels = KameraMicChannels;
    reader->ringFrames = KameraMicRingFrames;
    return 0;
}

void KameraMicReaderClose(KameraMicReader* reader) noexcept {
    if (!reader) return;
    if (reader->header) munmap(const_cast<KameraMicSharedHeader*>(reader->header), reader->mappedBytes);
    *reader = KameraMicReader{};
}

std::uint64_t KameraMicReaderWriteCount(const KameraMicReader* reader) noexcept {
    if (!reader || !reader->header) return 0;
    return load(reader->header->writeIndex, std::memory_order_acquire);
}

std::uint64_t KameraMicReaderHeartbeat(const KameraMicReader* reader) noexcept {
    if (!reader || !reader->header) return 0;
    return load(reader->header->heartbeatNanos);
}

void KameraMicReaderRead(const KameraMicReader* reader, std::uint64_t firstFrame, float* destination,
                         std::uint32_t count) noexcept {
    if (!reader || !reader->header || !destination) return;
    // The handle's bounds, never the header's: a scribbled ringFrames must not move us outside
    // the mapping inside the audio daemon.
    const std::uint64_t ringFrames = reader->ringFrames;
    const std::size_t channels = reader->channels;
    std::uint64_t remaining = count;
    while (remaining > 0) {
        const std::uint64_t position = firstFrame % ringFrames;
        const std::uint64_t take = std::min(remaining, ringFrames - position);
        std::memcpy(destination, reader->samples + position * channels, take * channels * sizeof(float));
        destination += take * channels;
        firstFrame += take;
        remaining -= take;
    }
}
