#pragma once
// BGRA buffers of one size for pictures that are composited and sent on: the interpreter's
// badge and the transcript badge render into them. The pool is made on first use and made again
// when the size changes. Thread: any (the pool record is guarded by sperre; buffers are taken
// outside it). puffer gives none when the pool or a buffer cannot be made; buffers outlive the pool.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

#include "base/PixelBuffer.h"
#include "base/PixelBufferPool.h"

namespace tessora {

class BGRAPufferVorrat final {
public:
    // A sent picture may sit in the sink's queue, a preview and a clip at once.
    static constexpr std::size_t mindestAnzahl = 6;

    explicit BGRAPufferVorrat(base::PixelAllocator allocator = {});

    BGRAPufferVorrat(const BGRAPufferVorrat&) = delete;
    BGRAPufferVorrat& operator=(const BGRAPufferVorrat&) = delete;

    // A BGRA buffer of exactly width × height. A failed pool is not remembered, so the next
    // request tries again.
    std::optional<base::PixelBuffer> puffer(int width, int height);

private:
    std::mutex sperre;
    base::PixelAllocator m_allocator;
    // Shared so that a buffer can be taken after the lock is let go while another thread
    // replaces the pool.
    std::shared_ptr<base::PixelBufferPool> m_pool;  // guarded by sperre
};

}  // namespace tessora
