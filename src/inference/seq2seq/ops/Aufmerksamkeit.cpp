/*
 * Computes scaled dot-product attention for several heads, spreading the work over the pool. One
 * unit is one head of one query row: it scores all keys, turns the scores into softmax weights and
 * sums the values with them. Units write separate slices of aus, so they need no locking.
 */
#include "inference/seq2seq/ops/Aufmerksamkeit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace tessora::seq2seq {

void Aufmerksamkeit::operator()(Zeilen q, Zeilen k, Zeilen v, std::size_t mq, std::size_t mk,
                                std::size_t koepfe, std::size_t kopfBreite, float* aus,
                                Rechenpool& pool) const {
    const std::size_t breite = koepfe * kopfBreite;
    const float skala = 1.0f / std::sqrt(static_cast<float>(kopfBreite));
    const std::size_t arbeitProEinheit = std::max<std::size_t>(mk * kopfBreite, 1);
    // The second argument shrinks as a unit gets dearer: 32 keys of head width 64 cost 2048,
    // giving 8. Both lower bounds of 1 matter, the first against dividing by zero when there are
    // no keys.
    pool.parallel(mq * koepfe, std::max<std::size_t>(1, 16384 / arbeitProEinheit),
                  [&](std::size_t anfang, std::size_t ende) {
        std::vector<float> gewichte(mk);
        for (std::size_t einheit = anfang; einheit < ende; ++einheit) {
            // With 8 heads, unit 19 is row 2, head 3.
            const std::size_t zeile = einheit / koepfe;
            const std::size_t kopf = einheit % koepfe;
            const float* anfrage = q.daten + zeile * q.abstand + kopf * kopfBreite;
            float hoechster = -std::numeric_limits<float>::infinity();
            for (std::size_t j = 0; j < mk; ++j) {
                const float* schluessel = k.daten + j * k.abstand + kopf * kopfBreite;
                float s = 0;
                for (std::size_t i = 0; i < kopfBreite; ++i) s += anfrage[i] * schluessel[i];
                gewichte[j] = s * skala;
                hoechster = std::max(hoechster, gewichte[j]);
            }
            float summe = 0;
            for (std::size_t j = 0; j < mk; ++j) {
                // Subtracting the maximum leaves the ratios unchanged and makes the largest term
                // 1, so exp cannot overflow for finite scores and summe is at least 1. Scores 1000
                // and 998 become 1 and about 0.135.
                gewichte[j] = std::exp(gewichte[j] - hoechster);
                summe += gewichte[j];
            }
            float* ziel = aus + zeile * breite + kopf * kopfBreite;
            // The sum below accumulates, so the slice must start at zero; with no keys it stays
            // zero.
            std::fill(ziel, ziel + kopfBreite, 0.0f);
            for (std::size_t j = 0; j < mk; ++j) {
                const float g = gewichte[j] / summe;
                const float* wert = v.daten + j * v.abstand + kopf * kopfBreite;
                for (std::size_t i = 0; i < kopfBreite; ++i) ziel[i] += g * wert[i];
            }
        }
    });
}

}  // namespace tessora::seq2seq
