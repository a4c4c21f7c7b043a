/*
 * Implements a reference-counted picture handle over memory from a pluggable allocator. create()
 * lets layoutFor() work out strides and offsets, asks the allocator for that many bytes, checks
 * what comes back and moves it into a Block. Copies share the Block and raise its count; drop()
 * lowers it, and the last holder deletes the Block, whose PixelMemory then calls its release
 * function. Format, size and layout stay fixed once create() returns, so holders read them without
 * a lock.
 */
#include "base/PixelBuffer.h"

#include <atomic>
#include <cerrno>
#include <new>
#include <utility>

namespace tessora::base {

namespace {

// Rounds up to the next multiple of the alignment: 400 gives 463 / 64 = 7, so 448, while 64 stays
// 64.
std::size_t alignUp(std::size_t value) {
    return (value + PixelBuffer::alignment - 1) / PixelBuffer::alignment * PixelBuffer::alignment;
}

struct Layout {
    int planes = 0;
    std::size_t stride[2] = {0, 0};
    std::size_t offset[2] = {0, 0};
    std::size_t bytes = 0;
};

Expected<Layout, PixelBufferError> layoutFor(PixelFormat format, int width, int height) {
    // The limits come before any arithmetic. The largest BGRA picture then needs 16384 × 4 × 16384
    // bytes, exactly 1 GiB.
    if (width < 1 || height < 1 || width > PixelBuffer::maxSide || height > PixelBuffer::maxSide)
        return unexpected(PixelBufferError::invalidSize);
    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    Layout layout;
    switch (format) {
    case PixelFormat::bgra:
        layout.planes = 1;
        // Rows may end in padding: a width of 100 needs 400 bytes but has a stride of 448, so code
        // that walks the rows must step by the stride.
        layout.stride[0] = alignUp(w * 4);
        layout.bytes = layout.stride[0] * h;
        break;
    case PixelFormat::grey8:
        layout.planes = 1;
        layout.stride[0] = alignUp(w);
        layout.bytes = layout.stride[0] * h;
        break;
    case PixelFormat::nv12:
        // Chroma is subsampled 2×2; odd sides have no agreed layout and cvtColor refuses them.
        if (width % 2 != 0 || height % 2 != 0)
            return unexpected(PixelBufferError::invalidSize);
        layout.planes = 2;
        // Both planes share one stride and the CbCr rows follow the Y rows directly, so the
        // whole buffer also reads as the single-plane NV12 picture OpenCV knows.
        layout.stride[0] = alignUp(w);
        layout.stride[1] = layout.stride[0];
        layout.offset[1] = layout.stride[0] * h;
        // A CbCr row holds width / 2 pairs of two bytes, as long as a Y row, at half the row
        // count. For 100×50 the stride is 128, plane 1 starts at 6400 and the total is 6400 + 128
        // × 25 = 9600.
        layout.bytes = layout.offset[1] + layout.stride[1] * (h / 2);
        break;
    default:
        return unexpected(PixelBufferError::invalidSize);
    }
    return layout;
}

}  // namespace

std::string describe(PixelBufferError error) {
    switch (error) {
    case PixelBufferError::invalidSize: return "Ungültige Bildgröße";
    case PixelBufferError::outOfMemory: return "Kein Speicher für das Bild";
    }
    // Reached only by a value outside the enum.
    return "Unbekannter Bildpufferfehler";
}

int status(PixelBufferError error) {
    return error == PixelBufferError::outOfMemory ? ENOMEM : EINVAL;
}

PixelMemory::PixelMemory(std::uint8_t* data, std::size_t size, Release release)
    : m_data(data), m_size(size), m_release(std::move(release)) {}

// Taking the pointer away keeps the other owner's destructor from releasing the same memory. The
// function is emptied explicitly, since a plain move would leave it in an unspecified state.
PixelMemory::PixelMemory(PixelMemory&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_release(std::exchange(other.m_release, nullptr)) {}

PixelMemory& PixelMemory::operator=(PixelMemory&& other) noexcept {
    // Without this test a self-move would release the memory and then keep nothing.
    if (this != &other) {
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_release = std::exchange(other.m_release, nullptr);
    }
    return *this;
}

PixelMemory::~PixelMemory() { release(); }

void PixelMemory::release() noexcept {
    if (m_data != nullptr && m_release) {
        try {
            m_release(m_data, m_size);
        } catch (...) {
            // A release that throws leaks its memory; unwinding out of a destructor is worse.
        }
    }
    // Clearing the members makes a second call do nothing, which keeps the release to one call per
    // memory.
    m_data = nullptr;
    m_size = 0;
    m_release = nullptr;
}

PixelAllocator heapAllocator() {
    return [](std::size_t bytes) -> Expected<PixelMemory, PixelBufferError> {
        // The nothrow form reports a failure as null, which becomes an error value instead of an
        // exception.
        void* raw = ::operator new(bytes, std::align_val_t(PixelBuffer::alignment), std::nothrow);
        if (raw == nullptr)
            return unexpected(PixelBufferError::outOfMemory);
        // Memory from the aligned operator new must go back through the aligned operator delete
        // with the same alignment.
        return PixelMemory(static_cast<std::uint8_t*>(raw), bytes, [](std::uint8_t* data, std::size_t) {
            ::operator delete(data, std::align_val_t(PixelBuffer::alignment));
        });
    };
}

struct PixelBuffer::Block {
    // Starts at one for the PixelBuffer that adopts the Block in create(); the adopting
    // constructor does not count itself.
    std::atomic<long> refs{1};
    PixelFormat format = PixelFormat::bgra;
    int width = 0;
    int height = 0;
    Layout layout;
    // Destroyed with the Block, which is what hands the pixels back.
    PixelMemory memory;
};

Expected<std::size_t, PixelBufferError> PixelBuffer::bytesNeeded(PixelFormat format, int width,
                                                                 int height) {
    auto layout = layoutFor(format, width, height);
    if (!layout)
        return unexpected(layout.error());
    return layout->bytes;
}

Expected<PixelBuffer, PixelBufferError> PixelBuffer::create(PixelFormat format, int width,
                                                            int height,
                                                            const PixelAllocator& allocator) {
    auto layout = layoutFor(format, width, height);
    if (!layout)
        return unexpected(layout.error());
    auto memory = allocator ? allocator(layout->bytes) : heapAllocator()(layout->bytes);
    if (!memory)
        return unexpected(memory.error());
    // A custom allocator's result is checked against its contract. Memory that is null, too small
    // or misaligned is refused, and the local owner gives it back on return.
    if (memory->data() == nullptr || memory->size() < layout->bytes ||
        reinterpret_cast<std::uintptr_t>(memory->data()) % alignment != 0)
        return unexpected(PixelBufferError::outOfMemory);
    // If this allocation fails, the local owner still holds the pixels and releases them on the
    // way out.
    auto* block = new (std::nothrow) Block;
    if (block == nullptr)
        return unexpected(PixelBufferError::outOfMemory);
    block->format = format;
    block->width = width;
    block->height = height;
    block->layout = *layout;
    block->memory = std::move(*memory);
    return PixelBuffer(block);
}

PixelBuffer::PixelBuffer(const PixelBuffer& other) noexcept : m_block(other.m_block) {
    // A new holder only ever comes from an existing one, so no ordering is needed here.
    if (m_block != nullptr)
        m_block->refs.fetch_add(1, std::memory_order_relaxed);
}

PixelBuffer& PixelBuffer::operator=(const PixelBuffer& other) noexcept {
    // Two handles on the same Block need no change, which covers self-assignment. Otherwise the
    // copy takes over the old Block in the swap and drops it at the end of the scope.
    if (m_block != other.m_block) {
        PixelBuffer copy(other);
        std::swap(m_block, copy.m_block);
    }
    return *this;
}

PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept
    : m_block(std::exchange(other.m_block, nullptr)) {}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
    if (this != &other) {
        // When both handles share one Block, the count falls from 2 to 1 here, and the remaining
        // hold is the one taken over next.
        drop();
        m_block = std::exchange(other.m_block, nullptr);
    }
    return *this;
}

PixelBuffer::~PixelBuffer() { drop(); }

void PixelBuffer::drop() noexcept {
    // Release so our pixel writes are visible to whoever sees the count fall: the last holder
    // deleting, or a pool that finds only its own hold left (it loads with acquire).
    if (m_block != nullptr && m_block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete m_block;
    // A null pointer makes a later drop() harmless, and the value tested above was the count
    // before the subtraction, so 1 meant the last holder.
    m_block = nullptr;
}

PixelFormat PixelBuffer::format() const {
    // An empty buffer also answers bgra, so only isEmpty() tells the two apart.
    return m_block != nullptr ? m_block->format : PixelFormat::bgra;
}

int PixelBuffer::width() const { return m_block != nullptr ? m_block->width : 0; }

int PixelBuffer::height() const { return m_block != nullptr ? m_block->height : 0; }

int PixelBuffer::planeCount() const { return m_block != nullptr ? m_block->layout.planes : 0; }

std::uint8_t* PixelBuffer::data(int plane) const {
    // planeCount() is 0 for an empty buffer, so this range check also keeps the null Block from
    // being read. The other plane accessors rely on the same test.
    if (plane < 0 || plane >= planeCount())
        return nullptr;
    return m_block->memory.data() + m_block->layout.offset[plane];
}

std::size_t PixelBuffer::stride(int plane) const {
    if (plane < 0 || plane >= planeCount())
        return 0;
    return m_block->layout.stride[plane];
}

int PixelBuffer::planeWidth(int plane) const {
    if (plane < 0 || plane >= planeCount())
        return 0;
    // Only NV12 has a plane 1, and its sides were checked to be even, so the halves are exact: a
    // width of 100 gives 50 pairs.
    return plane == 0 ? m_block->width : m_block->width / 2;
}

int PixelBuffer::planeHeight(int plane) const {
    if (plane < 0 || plane >= planeCount())
        return 0;
    return plane == 0 ? m_block->height : m_block->height / 2;
}

long PixelBuffer::useCount() const {
    // Acquire pairs with the release in drop(): a holder that reads 1 also sees the pixel writes
    // of those that have let go.
    return m_block != nullptr ? m_block->refs.load(std::memory_order_acquire) : 0;
}

}  // namespace tessora::base
