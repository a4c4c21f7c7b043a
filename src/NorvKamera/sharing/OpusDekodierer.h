#pragma once
// Decodes the Opus packets of one shared segment on the listener: cuts the encoder's look-ahead
// from the front and stops at the segment's announced sample count, so no more samples come out
// than the host encoded. Thread: one owner queue (not shared). erzeuge() gives null when
// libopus refuses. A packet that does not decode appends nothing.

#include <cstdint>
#include <memory>
#include <vector>

#include "base/Bytes.h"

struct OpusDecoder;

namespace tessora {

class OpusDekodierer {
public:
    static constexpr int rate = 48000;
    static constexpr int ausProben = 1920;
    static constexpr std::int64_t vorlauf = 312;

    static std::unique_ptr<OpusDekodierer> erzeuge();
    ~OpusDekodierer();

    // A new segment of `proben` samples: fresh decoder state and counters.
    void neuesStueck(std::int64_t proben);
    // Appends the samples of this packet that belong to the segment.
    void dekodiere(base::ByteView paket, std::vector<float>& ziel);

    std::int64_t abschneiden() const { return m_abschneiden; }
    std::int64_t rest() const { return m_rest; }
    bool erstesPaket() const { return m_erstesPaket; }

private:
    explicit OpusDekodierer(OpusDecoder* dec) : m_dec(dec), m_aus(ausProben) {}

    OpusDecoder* m_dec;
    std::vector<float> m_aus;  // allocated once
    std::int64_t m_abschneiden = 0;
    std::int64_t m_rest = 0;
    bool m_erstesPaket = true;
};

}  // namespace tessora
