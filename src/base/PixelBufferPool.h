#pragma once
// Buffers of one format and size, made ahead and handed out again. take() gives a buffer that
// nothing else references any more, or makes a new one; once minimumCount buffers circulate it
// neither allocates nor frees. Thread: any (guarded by sperre); buffers outlive their pool.
// create() and take() fail with PixelBufferError; the pool holds one reference to each buffer.

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/Expected.h"
#include "base/PixelBuffer.h"

namespace tessora::base {

class PixelBufferPool {
public:
    struct Options {
        PixelFormat format = PixelFormat::bgra;
        int width = 0;
        int height = 0;
        // Made at create(); the pool grows past it when every buffer is in use.
        std::size_t minimumCount = 3;
        // Empty means heapAllocator().
        PixelAllocator allocator;
    };

    static Expected<PixelBufferPool, PixelBufferError> create(Options options);

    PixelBufferPool(PixelBufferPool&&) noexcept = default;
    PixelBufferPool& operator=(PixelBufferPool&&) noexcept = default;
    PixelBufferPool(const PixelBufferPool&) = delete;
    PixelBufferPool& operator=(const PixelBufferPool&) = delete;
    ~PixelBufferPool() = default;

    // A buffer no one else holds, its old pixels left as they were; outOfMemory when the pool
    // must grow and cannot, invalidSize from a moved-from pool.
    Expected<PixelBuffer, PixelBufferError> take();

    PixelFormat format() const;
    int width() const;
    int height() const;
    // Buffers the pool holds, free or not.
    std::size_t size() const;

private:
    struct Shared {
        Options options;
        mutable std::mutex sperre;
        std::vector<PixelBuffer> buffers;  // guarded by sperre
    };

    explicit PixelBufferPool(std::unique_ptr<Shared> shared) : m_shared(std::move(shared)) {}

    std::unique_ptr<Shared> m_shared;  // null only when moved from
};

}  // namespace tessora::base
