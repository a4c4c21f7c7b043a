#include "NorvKamera/backgrounds/BGRAPufferVorrat.h"

#include <utility>

namespace tessora {

BGRAPufferVorrat::BGRAPufferVorrat(base::PixelAllocator allocator)
    : m_allocator(std::move(allocator)) {}

std::optional<base::PixelBuffer> BGRAPufferVorrat::puffer(int width, int height) {
    std::lock_guard lock(sperre);
    if (!m_pool || m_pool->width() != width || m_pool->height() != height) {
        m_pool.reset();
        auto pool = base::PixelBufferPool::create({
            .format = base::PixelFormat::bgra,
            .width = width,
            .height = height,
            .minimumCount = mindestAnzahl,
            .allocator = m_allocator,
        });
        if (!pool)
            return std::nullopt;
        m_pool.emplace(std::move(*pool));
    }
    auto buffer = m_pool->take();
    if (!buffer)
        return std::nullopt;
    return std::move(*buffer);
}

}  // namespace tessora
