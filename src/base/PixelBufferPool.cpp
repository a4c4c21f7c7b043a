/*
 * Fills a list with minimumCount buffers in create() and hands them out by reference count. take()
 * scans the list under sperre for a buffer that only the pool still holds and appends a new one if
 * there is none, so the list grows and never shrinks. A borrower gives a buffer back by dropping
 * its handles; no call is needed.
 */
#include "base/PixelBufferPool.h"

#include <utility>

namespace tessora::base {

Expected<PixelBufferPool, PixelBufferError> PixelBufferPool::create(Options options) {
    // Checked before anything is allocated, so a bad format or size fails even when minimumCount
    // is 0.
    auto bytes = PixelBuffer::bytesNeeded(options.format, options.width, options.height);
    if (!bytes)
        return unexpected(bytes.error());
    if (!options.allocator)
        options.allocator = heapAllocator();
    // A mutex cannot be moved, so the state lives on the heap and moving the pool passes on only
    // the pointer.
    auto shared = std::make_unique<Shared>();
    shared->options = std::move(options);
    shared->buffers.reserve(shared->options.minimumCount);
    for (std::size_t i = 0; i < shared->options.minimumCount; ++i) {
        auto buffer = PixelBuffer::create(shared->options.format, shared->options.width,
                                          shared->options.height, shared->options.allocator);
        if (!buffer)
            return unexpected(buffer.error());
        shared->buffers.push_back(std::move(*buffer));
    }
    return PixelBufferPool(std::move(shared));
}

Expected<PixelBuffer, PixelBufferError> PixelBufferPool::take() {
    if (!m_shared)
        return unexpected(PixelBufferError::invalidSize);
    std::lock_guard lock(m_shared->sperre);
    // A count of 1 is our own hold. Nobody else can raise it, since a new holder needs an
    // existing one, and useCount's acquire makes the last holder's writes visible before reuse.
    for (const auto& buffer : m_shared->buffers) {
        if (buffer.useCount() == 1)
            return buffer;
    }
    const auto& options = m_shared->options;
    auto buffer = PixelBuffer::create(options.format, options.width, options.height,
                                      options.allocator);
    if (!buffer)
        return unexpected(buffer.error());
    // The copy is the pool's own hold: the count stays above 1 while the caller's handle lives, so
    // the next take() passes over this buffer.
    m_shared->buffers.push_back(*buffer);
    return std::move(*buffer);
}

PixelFormat PixelBufferPool::format() const {
    return m_shared ? m_shared->options.format : PixelFormat::bgra;
}

int PixelBufferPool::width() const { return m_shared ? m_shared->options.width : 0; }

int PixelBufferPool::height() const { return m_shared ? m_shared->options.height : 0; }

std::size_t PixelBufferPool::size() const {
    if (!m_shared)
        return 0;
    std::lock_guard lock(m_shared->sperre);
    return m_shared->buffers.size();
}

}  // namespace tessora::base
