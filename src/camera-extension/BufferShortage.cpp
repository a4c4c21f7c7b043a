/*
 * Groups dropped frames into episodes: m_dropped above 0 means one is open, dropped extends it,
 * and sent or stopped closes it through end.
 */
#include "camera-extension/BufferShortage.h"

#include "base/Log.h"

namespace tessora::camera {

namespace {

constexpr base::Log log{"software.ombrelon.tessora.extension", "provider"};

}  // namespace

void BufferShortage::dropped(std::uint64_t nowNs, int status) {
    if (m_dropped == 0) {
        log.error("kein Pixelpuffer frei: %d", status);
    }
    ++m_dropped;
    m_lastDropNs = nowNs;
}

void BufferShortage::sent(std::uint64_t nowNs) {
    // The subtraction is unsigned, so nowNs must not lie before the last drop.
    if (m_dropped > 0 && nowNs - m_lastDropNs >= calmNs) {
        end();
    }
}

void BufferShortage::stopped() {
    if (m_dropped > 0) {
        end();
    }
}

void BufferShortage::end() {
    log.notice("Pixelpuffer wieder frei: %ld Bilder ohne Puffer verworfen", m_dropped);
    m_dropped = 0;
}

}  // namespace tessora::camera
