#pragma once
// Turns positions in the audio fed to a recogniser into host-clock arrival times: the feeding
// side records each block, the result side asks when a sample position arrived.
// Thread: shared by the feeding and the result thread; both hold `sperre` around every merke
// and zeit, which do not lock themselves. Nothing fails.

#include <cstdint>
#include <mutex>
#include <vector>

#include "base/HostClock.h"

namespace tessora {

class AnkunftsUhr {
public:
    struct Anker {
        std::int64_t pos = 0;  // samples fed up to and including the block
        double uhr = 0;        // the block's host-clock time

        friend bool operator==(const Anker&, const Anker&) = default;
    };

    // Past this many anchors the oldest are dropped, so a long session keeps a bounded list.
    static constexpr std::size_t maxAnker = 20000;
    static constexpr std::size_t verworfen = 10000;

    explicit AnkunftsUhr(const base::Clock& uhr) : m_uhr(uhr) {}

    std::mutex sperre;

    // A block of `anzahl` (> 0) samples was fed at host-clock time `zeit`.
    void merke(std::int64_t anzahl, double zeit);
    // When the sample at `position` arrived: now without anchors, the last anchor's time beyond
    // it, else the time of the first anchor at or after the position.
    double zeit(std::int64_t position) const;

    const std::vector<Anker>& anker() const { return m_anker; }
    std::int64_t gesamt() const { return m_gesamt; }

private:
    const base::Clock& m_uhr;
    std::vector<Anker> m_anker;
    std::int64_t m_gesamt = 0;
};

}  // namespace tessora
