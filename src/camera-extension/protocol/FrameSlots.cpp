/*
 * Sets up the shared memory that carries frames between two processes: one memfd cut into equally
 * sized slots. The writing end checks the layout, then sizes, maps and seals a new memfd. The
 * reading end gets the descriptor with a pool message, checks layout, seals and file size in that
 * order, and maps it read-only. Both end in a FrameSlotMapping, which owns descriptor and mapping
 * together. Slot addresses come from the layout alone, so both ends must use the same one.
 */
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "camera-extension/protocol/CameraProtocol.h"

namespace tessora::camera {

namespace {

using base::unexpected;

// What the extension relies on: the file can neither shrink under its mapping nor be unsealed.
constexpr int requiredSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;

WireError systemError() { return {ProtocolError::system, errno}; }

}  // namespace

// The stride may include padding but must be a multiple of 4 and at least width * 4: for width
// 1280, 5120 passes while 5116 and 5122 fail. The width bound is tested first, so width * 4 cannot
// exceed maxWidth * 4.
bool FrameSlotLayout::valid() const {
    return width >= 1 && width <= ProtocolLimits::maxWidth && height >= 1 &&
           height <= ProtocolLimits::maxHeight && slotCount == ProtocolLimits::slotCount &&
           stride % 4 == 0 && stride >= width * 4 && stride <= ProtocolLimits::maxWidth * 4;
}

std::size_t FrameSlotLayout::slotBytes() const {
    return static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
}

std::size_t FrameSlotLayout::totalBytes() const {
    return slotBytes() * static_cast<std::size_t>(slotCount);
}

FrameSlotMapping::~FrameSlotMapping() {
    if (m_base != nullptr) {
        ::munmap(m_base, m_layout.totalBytes());
    }
}

// Nulling the source's base keeps its destructor from unmapping the region a second time, and
// makes its slot() return null.
FrameSlotMapping::FrameSlotMapping(FrameSlotMapping&& other) noexcept
    : m_layout(other.m_layout), m_fd(std::move(other.m_fd)),
      m_base(std::exchange(other.m_base, nullptr)) {}

FrameSlotMapping& FrameSlotMapping::operator=(FrameSlotMapping&& other) noexcept {
    if (this != &other) {
        // The old region has to go before m_layout is overwritten, because its length is computed
        // from the old layout.
        if (m_base != nullptr) {
            ::munmap(m_base, m_layout.totalBytes());
        }
        m_layout = other.m_layout;
        m_fd = std::move(other.m_fd);
        m_base = std::exchange(other.m_base, nullptr);
    }
    return *this;
}

std::byte* FrameSlotMapping::slot(int index) const {
    if (m_base == nullptr || index < 0 || index >= m_layout.slotCount) {
        return nullptr;
    }
    // With stride 5120 and height 720 a slot takes 3686400 bytes, so index 1 starts at that
    // offset.
    return m_base + m_layout.slotBytes() * static_cast<std::size_t>(index);
}

base::Expected<FrameSlotWriter, WireError> FrameSlotWriter::create(const FrameSlotLayout& layout) {
    if (!layout.valid()) {
        return unexpected(WireError{ProtocolError::badLayout});
    }
    UniqueFd fd(::memfd_create("tessora-frame-slots", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    // The size must be set before sealing, since the shrink and grow seals forbid every later
    // change of it.
    if (!fd || ::ftruncate(fd.get(), static_cast<off_t>(layout.totalBytes())) != 0) {
        return unexpected(systemError());
    }
    void* base =
        ::mmap(nullptr, layout.totalBytes(), PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (base == MAP_FAILED) {
        return unexpected(systemError());
    }
    const int memfd = fd.get();
    FrameSlotMapping mapping(layout, std::move(fd), static_cast<std::byte*>(base));
    // Writing is left unsealed, as this end keeps a writable mapping. On failure the error is
    // built before the mapping is destroyed, so munmap cannot disturb errno.
    if (::fcntl(memfd, F_ADD_SEALS, requiredSeals) != 0) {
        return unexpected(systemError());
    }
    return FrameSlotWriter(std::move(mapping));
}

base::Expected<FrameSlotReader, WireError> FrameSlotReader::map(UniqueFd fd,
                                                                const PoolMessage& pool) {
    const FrameSlotLayout layout = FrameSlotLayout::of(pool);
    if (!layout.valid()) {
        return unexpected(WireError{ProtocolError::badLayout});
    }
    // Not a memfd, or one that could still shrink: a later truncate would fault our reads.
    const int seals = ::fcntl(fd.get(), F_GET_SEALS);
    // The test for a negative result is needed: -1 has all bits set and would pass the mask test.
    if (seals < 0 || (seals & requiredSeals) != requiredSeals) {
        return unexpected(WireError{ProtocolError::notSealed});
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return unexpected(systemError());
    }
    // Checked after the seals, so the size seen here can no longer change. A shorter file would
    // fault on access past its end.
    if (info.st_size < 0 || static_cast<std::size_t>(info.st_size) != layout.totalBytes()) {
        return unexpected(WireError{ProtocolError::wrongSize});
    }
    // Mapped in full at once, so the first frame of each slot pays no page faults in its relay.
    void* base =
        ::mmap(nullptr, layout.totalBytes(), PROT_READ, MAP_SHARED | MAP_POPULATE, fd.get(), 0);
    if (base == MAP_FAILED) {
        return unexpected(systemError());
    }
    return FrameSlotReader(FrameSlotMapping(layout, std::move(fd), static_cast<std::byte*>(base)));
}

}  // namespace tessora::camera
