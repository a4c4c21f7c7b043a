#pragma once
// Shared-memory objects for ring tests: unique names of this test process, raw objects built
// byte by byte, and a look at what lies in /dev/shm. Thread: the test's.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "microphone-ring/MicrophoneRing.h"

namespace tessora::testing {

// A name no other test, test run or running Tessora uses; removed at both ends of the scope.
class TestRingName {
public:
    TestRingName() {
        static std::atomic<int> counter{0};
        m_name = "/qtz.tessora.mic-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        shm_unlink(m_name.c_str());
    }
    ~TestRingName() { shm_unlink(m_name.c_str()); }
    TestRingName(const TestRingName&) = delete;
    TestRingName& operator=(const TestRingName&) = delete;

    const char* c_str() const { return m_name.c_str(); }
    const std::string& str() const { return m_name; }
    std::string path() const { return "/dev/shm" + m_name; }

private:
    std::string m_name;
};

// The header fields a raw object starts with; the defaults are the valid ring.
struct RawHeader {
    std::uint32_t magic = KameraMicMagic;
    std::uint32_t version = 1;
    std::uint32_t sampleRate = 48000;
    std::uint32_t channels = 1;
    std::uint32_t ringFrames = 48000;
    std::uint64_t writeIndex = 0;
    std::uint64_t heartbeatNanos = 0;
};

// The sample a raw object holds at index i, so tests can tell kept samples from cleared ones.
inline float rawSample(std::size_t i) { return 0.25f + static_cast<float>(i % 1000) / 4000.0f; }

// Creates the object with exactly this length and mode (whatever the umask), the header (if
// any) at its start and rawSample values after it. Returns false when it could not.
inline bool makeObject(const std::string& name, std::size_t length, mode_t mode,
                       std::optional<RawHeader> header = RawHeader{}) {
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return false;
    std::vector<unsigned char> bytes(length, 0);
    if (header) {
        KameraMicSharedHeader raw{};
        raw.magic = header->magic;
        raw.version = header->version;
        raw.sampleRate = header->sampleRate;
        raw.channels = header->channels;
        raw.ringFrames = header->ringFrames;
        raw.writeIndex = header->writeIndex;
        raw.heartbeatNanos = header->heartbeatNanos;
        std::memcpy(bytes.data(), &raw, std::min(length, sizeof raw));
    }
    for (std::size_t i = 0; KameraMicHeaderBytes + (i + 1) * sizeof(float) <= length; ++i) {
        const float sample = rawSample(i);
        std::memcpy(bytes.data() + KameraMicHeaderBytes + i * sizeof(float), &sample, sizeof sample);
    }
    const bool made = ftruncate(fd, static_cast<off_t>(length)) == 0 &&
                      (length == 0 || pwrite(fd, bytes.data(), length, 0) == static_cast<ssize_t>(length)) &&
                      fchmod(fd, mode) == 0;
    close(fd);
    return made;
}

// 192064 rounded up to whole pages: 192512 with 4 KiB pages.
inline std::size_t pageRoundedLength() {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return (KameraMicObjectBytes + page - 1) / page * page;
}

struct ObjectStatus {
    bool exists = false;
    off_t size = 0;
    mode_t mode = 0;  // permission bits only
    uid_t owner = 0;
    ino_t inode = 0;
};

inline ObjectStatus objectStatus(const TestRingName& name) {
    struct stat status {};
    if (lstat(name.path().c_str(), &status) != 0) return {};
    return {true, status.st_size, static_cast<mode_t>(status.st_mode & 07777), status.st_uid, status.st_ino};
}

inline std::vector<unsigned char> objectBytes(const TestRingName& name) {
    std::ifstream in(name.path(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether this process still maps the object (a leaked mapping shows up here).
inline bool mapped(const TestRingName& name) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(name.path()) != std::string::npos) return true;
    }
    return false;
}

inline int openDescriptors() {
    int count = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) ++count;
    }
    return count;
}

}  // namespace tessora::testing
