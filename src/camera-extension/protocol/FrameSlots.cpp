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

void unmap(const std::byte* base, std::size_t bytes) {
    if (base != nullptr) {
        ::munmap(const_cast<std::byte*>(base), bytes);
    }
}

}  // namespace

bool FrameSlotLayout::valid() const {
    return width >= 1 && width <= ProtocolLimits::maxWidth && height >= 1 &&
           height <= ProtocolLimits::maxHeight && slots == ProtocolLimits::slotCount &&
           stride % 4 == 0 && stride >= width * 4 && stride <= ProtocolLimits::maxWidth * 4;
}

std::size_t FrameSlotLayout::slotBytes() const {
    return static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
}

std::size_t FrameSlotLayout::totalBytes() const {
    return slotBytes() * static_cast<std::size_t>(slots);
}

base::Expected<FrameSlotWriter, WireError> FrameSlotWriter::create(const FrameSlotLayout& layout) {
    if (!layout.valid()) {
        return unexpected(WireError{ProtocolError::badLayout});
    }
    FrameSlotWriter writer;
    writer.m_layout = layout;
    writer.m_fd.reset(::memfd_create("tessora-frame-slots", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!writer.m_fd || ::ftruncate(writer.m_fd.get(), static_cast<off_t>(layout.totalBytes())) != 0) {
        return unexpected(WireError{ProtocolError::system, errno});
    }
    void* base = ::mmap(nullptr, layout.totalBytes(), PROT_READ | PROT_WRITE, MAP_SHARED,
                        writer.m_fd.get(), 0);
    if (base == MAP_FAILED) {
        return unexpected(WireError{ProtocolError::system, errno});
    }
    writer.m_base = static_cast<std::byte*>(base);
    if (::fcntl(writer.m_fd.get(), F_ADD_SEALS, requiredSeals) != 0) {
        return unexpected(WireError{ProtocolError::system, errno});
    }
    return writer;
}

FrameSlotWriter::~FrameSlotWriter() { unmap(m_base, m_layout.totalBytes()); }

FrameSlotWriter::FrameSlotWriter(FrameSlotWriter&& other) noexcept
    : m_layout(other.m_layout), m_fd(std::move(other.m_fd)),
      m_base(std::exchange(other.m_base, nullptr)) {}

FrameSlotWriter& FrameSlotWriter::operator=(FrameSlotWriter&& other) noexcept {
    if (this != &other) {
        unmap(m_base, m_layout.totalBytes());
        m_layout = other.m_layout;
        m_fd = std::move(other.m_fd);
        m_base = std::exchange(other.m_base, nullptr);
    }
    return *this;
}

std::byte* FrameSlotWriter::slot(int index) const {
    if (m_base == nullptr || index < 0 || index >= m_layout.slots) {
        return nullptr;
    }
    return m_base + m_layout.slotBytes() * static_cast<std::size_t>(index);
}

base::Expected<FrameSlotReader, WireError> FrameSlotReader::map(UniqueFd fd,
                                                                const PoolMessage& pool) {
    const FrameSlotLayout layout = FrameSlotLayout::of(pool);
    if (!layout.valid()) {
        return unexpected(WireError{ProtocolError::badLayout});
    }
    // Not a memfd, or one that could still shrink: a later truncate would fault our reads.
    const int seals = ::fcntl(fd.get(), F_GET_SEALS);
    if (seals < 0 || (seals & requiredSeals) != requiredSeals) {
        return unexpected(WireError{ProtocolError::notSealed});
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return unexpected(WireError{ProtocolError::system, errno});
    }
    if (info.st_size < 0 || static_cast<std::size_t>(info.st_size) != layout.totalBytes()) {
        return unexpected(WireError{ProtocolError::wrongSize});
    }
    void* base = ::mmap(nullptr, layout.totalBytes(), PROT_READ, MAP_SHARED, fd.get(), 0);
    if (base == MAP_FAILED) {
        return unexpected(WireError{ProtocolError::system, errno});
    }
    FrameSlotReader reader;
    reader.m_layout = layout;
    reader.m_fd = std::move(fd);
    reader.m_base = static_cast<const std::byte*>(base);
    return reader;
}

FrameSlotReader::~FrameSlotReader() { unmap(m_base, m_layout.totalBytes()); }

FrameSlotReader::FrameSlotReader(FrameSlotReader&& other) noexcept
    : m_layout(other.m_layout), m_fd(std::move(other.m_fd)),
      m_base(std::exchange(other.m_base, nullptr)) {}

FrameSlotReader& FrameSlotReader::operator=(FrameSlotReader&& other) noexcept {
    if (this != &other) {
        unmap(m_base, m_layout.totalBytes());
        m_layout = other.m_layout;
        m_fd = std::move(other.m_fd);
        m_base = std::exchange(other.m_base, nullptr);
    }
    return *this;
}

const std::byte* FrameSlotReader::slot(int index) const {
    if (m_base == nullptr || index < 0 || index >= m_layout.slots) {
        return nullptr;
    }
    return m_base + m_layout.slotBytes() * static_cast<std::size_t>(index);
}

}  // namespace tessora::camera
