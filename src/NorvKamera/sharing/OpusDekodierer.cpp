/*
 * Turns Opus packets into mono float samples appended to the caller's vector, piece by piece:
 * neuesStueck sets how many samples to drop at the start and how many to deliver, and dekodiere
 * works both counts down.
 */
#include "NorvKamera/sharing/OpusDekodierer.h"

#include <algorithm>
#include <limits>

#include <opus/opus.h>

namespace tessora {

std::unique_ptr<OpusDekodierer> OpusDekodierer::erzeuge() {
    int fehler = OPUS_OK;
    OpusDecoder* dec = opus_decoder_create(rate, 1, &fehler);
    if (fehler != OPUS_OK || dec == nullptr) return nullptr;
    return std::unique_ptr<OpusDekodierer>(new OpusDekodierer(dec));
}

OpusDekodierer::~OpusDekodierer() { opus_decoder_destroy(m_dec); }

void OpusDekodierer::neuesStueck(std::int64_t proben) {
    opus_decoder_ctl(m_dec, OPUS_RESET_STATE);
    m_abschneiden = vorlauf;
    m_rest = proben;
    m_erstesPaket = true;
}

void OpusDekodierer::dekodiere(base::ByteView paket, std::vector<float>& ziel) {
    if (m_rest < 1 || paket.empty()) return;
    if (paket.size() > static_cast<std::size_t>(std::numeric_limits<opus_int32>::max())) return;
    const int decoded = opus_decode_float(m_dec, paket.data(), static_cast<opus_int32>(paket.size()),
                                          m_aus.data(), ausProben, 0);
    // A packet that fails to decode changes no count, so the next one that decodes still counts as
    // the first.
    if (decoded <= 0) return;
    std::int64_t n = decoded;
    if (m_erstesPaket) {
        // A shorter first packet lowers the amount to drop: 480 decoded samples take 480 off it,
        // 960 take nothing, and it stops at 0.
        if (n < 961) m_abschneiden = std::max<std::int64_t>(m_abschneiden - (960 - n), 0);
        m_erstesPaket = false;
    }
    std::int64_t skip = 0;
    if (m_abschneiden > 0) {
        skip = std::min(m_abschneiden, n);
        m_abschneiden -= skip;
        n -= skip;
    }
    const std::int64_t take = std::min(m_rest, n);
    if (take < 1) return;
    ziel.insert(ziel.end(), m_aus.begin() + skip, m_aus.begin() + skip + take);
    m_rest -= take;
}

}  // namespace tessora
