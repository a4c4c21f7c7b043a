#include "NorvKamera/sharing/TonRing.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tessora {

namespace {

std::int64_t checkedCapacity(std::int64_t capacity) {
    // A capacity of any other size would corrupt every slot index taken with the mask.
    if (capacity < 1 || !std::has_single_bit(static_cast<std::uint64_t>(capacity))) {
        throw std::invalid_argument("TonRing: Die Kapazität " + std::to_string(capacity) +
                                    " ist keine Zweierpotenz von mindestens 1.");
    }
    return capacity;
}

}  // namespace

TonRing::TonRing(std::int64_t capacity)
    : m_capacity(checkedCapacity(capacity)),
      m_mask(m_capacity - 1),
      m_buffer(new float[static_cast<std::size_t>(m_capacity)]()) {}

std::int64_t TonRing::write(const float* source, std::int64_t count) noexcept {
    const std::int64_t writePos = m_writePos.load(std::memory_order_relaxed);
    const std::int64_t readPos = m_readPos.load(std::memory_order_acquire);
    const std::int64_t n = std::max<std::int64_t>(
        std::min(m_capacity - (writePos - readPos), count), 0);
    if (count > n) {
        m_dropped.fetch_add(count - n, std::memory_order_relaxed);
    }
    const std::int64_t start = writePos & m_mask;
    const std::int64_t first = std::min(m_capacity - start, n);
    float* const slots = m_buffer.get();
    if (source != nullptr) {
        std::memcpy(slots + start, source, static_cast<std::size_t>(first) * sizeof(float));
        std::memcpy(slots, source + first, static_cast<std::size_t>(n - first) * sizeof(float));
    } else {
        std::fill_n(slots + start, first, 0.0f);
        std::fill_n(slots, n - first, 0.0f);
    }
    m_writePos.store(writePos + n, std::memory_order_release);
    return n;
}

std::int64_t TonRing::read(float* destination, std::int64_t count, double hostTime) noexcept {
    const std::int64_t readPos = m_readPos.load(std::memory_order_relaxed);
    const std::int64_t writePos = m_writePos.load(std::memory_order_acquire);
    // A negative count would move readPos back and play old samples again.
    const std::int64_t n = count < 1 ? 0 : std::min(writePos - readPos, count);
    const float* const slots = m_buffer.get();
    for (std::int64_t i = 0; i < n; ++i) {
        destination[i] = slots[(readPos + i) & m_mask];
    }
    m_readPos.store(readPos + n, std::memory_order_release);
    if (hostTime > 0) {
        // Anchor first, then the time that readers load first.
        m_readAnchor.store(readPos, std::memory_order_relaxed);
        m_readHostBits.store(std::bit_cast<std::uint64_t>(hostTime), std::memory_order_release);
    }
    return n;
}

std::int64_t TonRing::skip(std::int64_t count) noexcept {
    if (count < 1) {
        return 0;
    }
    const std::int64_t readPos = m_readPos.load(std::memory_order_relaxed);
    const std::int64_t n = std::min(m_writePos.load(std::memory_order_acquire) - readPos, count);
    m_readPos.store(readPos + n, std::memory_order_release);
    return n;
}

std::int64_t TonRing::available() const noexcept {
    // readPos first: it never passes writePos, so a later writePos cannot give less than 0. On a
    // third thread both may move between the loads; the bound keeps the figure a fill level.
    const std::int64_t readPos = m_readPos.load(std::memory_order_acquire);
    const std::int64_t writePos = m_writePos.load(std::memory_order_acquire);
    return std::clamp<std::int64_t>(writePos - readPos, 0, m_capacity);
}

}  // namespace tessora
