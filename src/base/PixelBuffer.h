#pragma once
// A picture in memory: BGRA in one plane, NV12 as a Y plane and an interleaved CbCr plane, or one
// grey byte a pixel (masks).
// Made by PixelBufferPool or create(); copies share the pixels (an atomic count, like a
// shared_ptr), so a frame can pass between queues without copying. Thread: any; the pixels
// themselves are not locked, so only one holder writes at a time. Creation fails with
// PixelBufferError; the memory comes from a PixelAllocator and goes back to it with the last copy.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "base/Expected.h"

namespace tessora::base {

enum class PixelFormat {
    bgra,  // 4 bytes a pixel: blue, green, red, alpha (premultiplied)
    nv12,  // width×height luma bytes, then (width/2)×(height/2) Cb,Cr pairs
    grey8,  // 1 byte a pixel in one plane, e.g. a mask from 0 (none) to 255 (full)
};

enum class PixelBufferError {
    invalidSize,  // a side outside 1…maxSide, or odd for NV12
    outOfMemory,  // the allocator had nothing for us
};

std::string describe(PixelBufferError error);
// The errno a caller reports as a status: EINVAL or ENOMEM.
int status(PixelBufferError error);

// The memory behind one buffer. The release function gets data and size back exactly once;
// a memfd-backed allocator unmaps and closes there. Move-only; a moved-from owner is empty.
class PixelMemory {
public:
    using Release = std::function<void(std::uint8_t* data, std::size_t size)>;

    PixelMemory() = default;
    PixelMemory(std::uint8_t* data, std::size_t size, Release release);
    PixelMemory(PixelMemory&& other) noexcept;
    PixelMemory& operator=(PixelMemory&& other) noexcept;
    PixelMemory(const PixelMemory&) = delete;
    PixelMemory& operator=(const PixelMemory&) = delete;
    ~PixelMemory();

    std::uint8_t* data() const { return m_data; }
    std::size_t size() const { return m_size; }

private:
    void release() noexcept;

    std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    Release m_release;
};

// Hands out at least `bytes` bytes whose start is aligned to PixelBuffer::alignment.
using PixelAllocator = std::function<Expected<PixelMemory, PixelBufferError>(std::size_t bytes)>;

// The plain heap, used when no allocator is given.
PixelAllocator heapAllocator();

class PixelBuffer {
public:
    // Rows start on this boundary, which suits SIMD loads in OpenCV and QImage's 4-byte rule.
    static constexpr std::size_t alignment = 64;
    // Larger sides are refused, so that sizes from outside never overflow or allocate gigabytes.
    static constexpr int maxSide = 16384;

    // Bytes a buffer of this format and size needs; invalidSize as create() would say it.
    static Expected<std::size_t, PixelBufferError> bytesNeeded(PixelFormat format, int width,
                                                               int height);
    static Expected<PixelBuffer, PixelBufferError> create(PixelFormat format, int width, int height,
                                                          const PixelAllocator& allocator = {});

    // An empty buffer: no planes, null data, isEmpty().
    PixelBuffer() = default;
    PixelBuffer(const PixelBuffer& other) noexcept;
    PixelBuffer& operator=(const PixelBuffer& other) noexcept;
    PixelBuffer(PixelBuffer&& other) noexcept;
    PixelBuffer& operator=(PixelBuffer&& other) noexcept;
    ~PixelBuffer();

    bool isEmpty() const { return m_block == nullptr; }
    PixelFormat format() const;
    int width() const;
    int height() const;
    // 1 for BGRA and grey8, 2 for NV12, 0 when empty.
    int planeCount() const;
    // Plane 0 is the BGRA, grey or Y plane, plane 1 the CbCr plane. A handle like shared_ptr: the
    // pixels stay writable through a const buffer. Null for a plane that does not exist.
    std::uint8_t* data(int plane = 0) const;
    std::size_t stride(int plane = 0) const;
    int planeWidth(int plane = 0) const;   // in pixels (CbCr pairs for plane 1)
    int planeHeight(int plane = 0) const;  // in rows

    // How many buffers share these pixels, a pool's own hold included; 0 when empty.
    long useCount() const;

private:
    struct Block;

    explicit PixelBuffer(Block* adopted) noexcept : m_block(adopted) {}
    void drop() noexcept;

    Block* m_block = nullptr;
};

}  // namespace tessora::base
