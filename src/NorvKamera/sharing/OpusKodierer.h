#pragma once
// Encodes one segment of the shared voice (48 kHz mono float) into Opus packets of 20 ms for the
// listeners. Each call codes one whole segment from a fresh encoder state, padded with silence so
// that the listener's decoder gives back every sample. Thread: one owner queue (not shared).
// erzeuge() gives null when libopus refuses; the caller then has no codec.

#include <memory>
#include <span>
#include <vector>

#include "base/Bytes.h"

struct OpusEncoder;

namespace tessora {

class OpusKodierer {
public:
    static constexpr int rate = 48000;
    static constexpr int bitrate = 24000;
    static constexpr std::size_t rahmenProben = 960;
    // The encoder's look-ahead at this rate and application, which the decoder cuts again.
    static constexpr std::size_t vorlauf = 312;

    static std::unique_ptr<OpusKodierer> erzeuge();
    ~OpusKodierer();

    // The packets of the segment; empty for no samples or 2^32 or more. An encoder error ends
    // the segment with the packets made so far.
    std::vector<base::Bytes> kodiere(std::span<const float> proben);

    // OPUS_GET_LOOKAHEAD, for the test that pins the front cut.
    int lookahead() const;

private:
    explicit OpusKodierer(OpusEncoder* enc) : m_enc(enc) {}
    OpusEncoder* m_enc;
};

}  // namespace tessora
