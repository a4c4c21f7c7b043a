/*
 * Turns one segment of samples into a list of Opus packets. The encoder is made once with its
 * bitrate and belongs to the object, which frees it; each segment then resets its state and feeds
 * it whole frames in order, the last ones filled up with silence.
 */
#include "NorvKamera/sharing/OpusKodierer.h"

#include <cstdint>
#include <limits>

#include <opus/opus.h>

namespace tessora {
namespace {
constexpr int paketGrenze = 1500;
}

std::unique_ptr<OpusKodierer> OpusKodierer::erzeuge() {
    int fehler = OPUS_OK;
    OpusEncoder* enc = opus_encoder_create(rate, 1, OPUS_APPLICATION_VOIP, &fehler);
    if (fehler != OPUS_OK || enc == nullptr) return nullptr;
    // No object owns the encoder yet at this point, so a refused bitrate must free it by hand.
    if (opus_encoder_ctl(enc, OPUS_SET_BITRATE(bitrate)) != OPUS_OK) {
        opus_encoder_destroy(enc);
        return nullptr;
    }
    return std::unique_ptr<OpusKodierer>(new OpusKodierer(enc));
}

OpusKodierer::~OpusKodierer() { opus_encoder_destroy(m_enc); }

int OpusKodierer::lookahead() const {
    opus_int32 wert = 0;
    opus_encoder_ctl(m_enc, OPUS_GET_LOOKAHEAD(&wert));
    return static_cast<int>(wert);
}

std::vector<base::Bytes> OpusKodierer::kodiere(std::span<const float> proben) {
    std::vector<base::Bytes> pakete;
    const std::size_t n = proben.size();
    if (n == 0 || n > std::numeric_limits<std::uint32_t>::max()) return pakete;
    if (opus_encoder_ctl(m_enc, OPUS_RESET_STATE) != OPUS_OK) return pakete;
    // libopus holds back its look-ahead; silence behind the segment pushes the last samples out,
    // so the decoder's front cut and its stop at the sample count give back exactly n.
    const std::size_t rahmen = (n + vorlauf + rahmenProben - 1) / rahmenProben;
    // The zero fill is the silence. 648 samples still fit one frame (648 + 312 = 960), while 960
    // samples need (960 + 312 + 959) / 960 = 2, so 960 zeros follow them.
    std::vector<float> eingabe(rahmen * rahmenProben, 0.0f);
    std::copy(proben.begin(), proben.end(), eingabe.begin());
    unsigned char puffer[paketGrenze];
    pakete.reserve(rahmen);
    for (std::size_t i = 0; i < rahmen; ++i) {
        const opus_int32 laenge = opus_encode_float(m_enc, eingabe.data() + i * rahmenProben,
                                                    static_cast<int>(rahmenProben), puffer, paketGrenze);
        if (laenge < 0) break;
        pakete.emplace_back(puffer, puffer + laenge);
    }
    return pakete;
}

}  // namespace tessora
