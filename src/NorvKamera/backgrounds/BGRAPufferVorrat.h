#pragma once
// BGRA buffers of one size for pictures that are composited and sent on: the transcript badge
// renders into them. The pool is made on first use and made again when the size changes.
// Thread: any (guarded by sperre). puffer gives none when the pool or a buffer cannot be made;
// the buffers outlive the pool.

#include <cstddef>
#include <mutex>
#include <optional>

#include "base/PixelBuffer.h"
#include "base/PixelBufferPool.h"

namespace tessora {

class BGRAPufferVorrat {
public:
    // A sent picture may sit in the sink's queue, a preview and a clip at once.
    static constexpr std::size_t mindestAnzahl = 6;

    explicit BGRAPufferVorrat(base::PixelAllocator allocator = {});

    BGRAPufferVorrat(const BGRAPufferVorrat&) = delete;
    BGRAPufferVorrat& operator=(const BGRAPufferVorrat&) = delete;

    std::optional<base::PixelBuffer> puffer(int width, int height);

private:
    std::mutex sperre;
    base::PixelAllocator m_allocator;
    std::optional<base::PixelBufferPool> m_pool;  // guarded by sperre
};

}  // namespace tessora
