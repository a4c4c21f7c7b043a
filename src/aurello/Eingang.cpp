/*
 * Turns raw byte chunks into samples, arrival marks and voice decisions per frame, and answers
 * questions about stretches of that stream. leseStdin feeds nimm, which under the lock appends
 * samples, records an anchor and has misseFrame measure the frames now complete. Queries use
 * absolute stream positions; basis and frameBasis translate them into vector indices, so kuerzeTon
 * can drop old data without shifting later answers.
 */
#include "aurello/Eingang.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>

#include <unistd.h>

#include "helper-line/HelperLine.h"

namespace aurello {

namespace {

constexpr std::size_t kLesePuffer = 16384;
constexpr std::size_t kAnkerGrenze = 20000;
constexpr std::size_t kAnkerWeg = 10000;
constexpr std::size_t kSchwellenFenster = 600;
constexpr std::int64_t kKuerzenAb = 30 * kRate;
constexpr float kUntergrenze = -65.0f;
constexpr float kUeberLeise = 6.0f;
constexpr float kUnterLaut = 35.0f;

float alsFloat(const unsigned char* b) {
    const std::uint32_t bits = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 |
                               std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
    return std::bit_cast<float>(bits);
}

// Mean energy in dB: 160 samples of 1.0 give about 0 dB, and the added 1e-12 keeps silence at −120
// dB instead of minus infinity.
float pegelVon(float energie) { return 10.0f * std::log10(energie / kFrame + 1e-12f); }

// The frame that a stream time falls in.
std::int64_t frameVon(double sekunden) { return static_cast<std::int64_t>(std::trunc(sekunden * 100)); }

}  // namespace

void Eingang::nimm(std::span<const unsigned char> bytes, double zeit) {
    std::lock_guard lock(sperre);
    if (!bereit) return;
    const std::size_t vorher = ton.size();
    std::size_t i = 0;
    // A chunk may end inside a sample: of 6 bytes, 4 make a sample and 2 wait in rest for the next
    // chunk.
    if (!rest.empty()) {
        while (rest.size() < 4 && i < bytes.size()) rest.push_back(bytes[i++]);
        if (rest.size() < 4) return;
        ton.push_back(alsFloat(rest.data()));
        rest.clear();
    }
    for (; i + 4 <= bytes.size(); i += 4) ton.push_back(alsFloat(bytes.data() + i));
    rest.assign(bytes.begin() + static_cast<std::ptrdiff_t>(i), bytes.end());
    // Without a new sample no anchor is added, so the counts in anker rise strictly and
    // ankunftZeit can use a binary search.
    if (ton.size() == vorher) return;

    if (anker.size() >= kAnkerGrenze) {
        anker.erase(anker.begin(), anker.begin() + kAnkerWeg);
    }
    anker.emplace_back(empfangen(), zeit);
    while (empfangen() >= kFrame * (frames() + 1)) misseFrame();
}

void Eingang::misseFrame() {
    const std::int64_t k = frames();
    // Negative when kuerzeTon has cut into a frame that was still incomplete; such a frame is
    // measured as silence.
    const std::int64_t i = kFrame * k - basis;
    float energie = 0.0f;
    if (i >= 0) {
        for (std::int64_t j = i; j < i + kFrame; ++j) {
            const float x = ton[static_cast<std::size_t>(j)];
            energie += x * x;
        }
    }
    float pegelK = pegelVon(energie);
    // A NaN level would break the ordering the threshold's sort needs and could make the
    // threshold NaN for 6 s; it is stored as digital silence, which is not voiced either.
    if (std::isnan(pegelK)) pegelK = pegelVon(0.0f);
    pegel.push_back(pegelK);

    if (k % 10 == 0) {
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(k) + 1,
                                                    kSchwellenFenster);
        std::vector<float> fenster(pegel.end() - static_cast<std::ptrdiff_t>(n), pegel.end());
        std::sort(fenster.begin(), fenster.end());
        // With 600 levels this is index 59, so about a tenth of them are quieter. At −60 dB here
        // and −20 dB for the loudest, the threshold becomes max(−55, −54, −65) = −54 dB.
        const float leise = fenster[static_cast<std::size_t>(static_cast<float>(n - 1) * 0.1f)];
        const float lautest = fenster[n - 1];
        schwelle = std::max(std::max(lautest - kUnterLaut, leise + kUeberLeise), kUntergrenze);
    }
    laut.push_back(pegelK >= schwelle);
}

void Eingang::setzeBereit() {
    std::lock_guard lock(sperre);
    bereit = true;
}

void Eingang::schliesse() {
    std::lock_guard lock(sperre);
    zu = true;
}

std::int64_t Eingang::lauteFrames(double von, double bis) const {
    // Both ends are clamped to the frames still held, which keeps k - frameBasis inside laut; an
    // empty range gives 0.
    const std::int64_t i0 = std::max({frameVon(von), std::int64_t{0}, frameBasis});
    const std::int64_t i1 = std::min(frames(), frameVon(bis));
    std::int64_t anzahl = 0;
    for (std::int64_t k = i0; k < i1; ++k) anzahl += laut[static_cast<std::size_t>(k - frameBasis)];
    return anzahl;
}

std::optional<double> Eingang::suchePause(double mindestens, double von, double bis) const {
    // Forgotten frames count as unvoiced, and unvoiced frames before the range's first voiced
    // frame never count, so starting at the first known frame gives the same answer.
    const std::int64_t i0 = std::max({frameVon(von), std::int64_t{0}, frameBasis});
    const std::int64_t i1 = std::min(frames(), frameVon(bis));
    if (i0 >= i1) return std::nullopt;
    std::int64_t lauf = 0;
    bool gesehen = false;
    for (std::int64_t k = i0; k < i1; ++k) {
        if (laut[static_cast<std::size_t>(k - frameBasis)]) {
            // mindestens is in frames: voice in frames 0 to 9, silence in 10 to 39 and voice at 40
            // give lauf 30 at k = 40, so a minimum of 30 returns 0.1 s.
            if (gesehen && static_cast<double>(lauf) >= mindestens) {
                return static_cast<double>(k - lauf) / 100.0;
            }
            lauf = 0;
            gesehen = true;
        } else {
            ++lauf;
        }
    }
    if (gesehen && static_cast<double>(lauf) >= mindestens) {
        return static_cast<double>(i1 - lauf) / 100.0;
    }
    return std::nullopt;
}

double Eingang::ankunftZeit(std::int64_t index) const {
    if (anker.empty()) return tessora::helperline::hostSekunden();
    if (anker.back().first < index) return anker.back().second;
    // With anchors (4096, 10.0) and (8192, 10.2), index 4096 gives 10.0 and 4097 gives 10.2. The
    // test above guarantees that an entry is found.
    const auto erster = std::lower_bound(
        anker.begin(), anker.end(), index,
        [](const std::pair<std::int64_t, double>& a, std::int64_t i) { return a.first < i; });
    return erster->second;
}

void Eingang::kuerzeTon(double zeit) {
    const std::int64_t weg = std::min(static_cast<std::int64_t>(std::trunc(zeit * kRate)) - basis,
                                      static_cast<std::int64_t>(ton.size()));
    // Erasing at the front moves all that remains, so it waits for more than 480000 samples; a
    // zeit before basis makes weg negative and also ends here.
    if (weg <= kKuerzenAb) return;
    ton.erase(ton.begin(), ton.begin() + weg);
    basis += weg;

    const std::int64_t ganzDavor = basis / kFrame;
    // After a cut to sample 496000 with 3200 frames measured, 3100 frames lie before basis, but
    // frameBasis goes only to 2600 so that misseFrame still finds 600 levels.
    const std::int64_t neueBasis =
        std::min(ganzDavor, frames() - static_cast<std::int64_t>(kSchwellenFenster));
    if (neueBasis > frameBasis) {
        const auto n = static_cast<std::ptrdiff_t>(neueBasis - frameBasis);
        pegel.erase(pegel.begin(), pegel.begin() + n);
        laut.erase(laut.begin(), laut.begin() + n);
        frameBasis = neueBasis;
    }
}

void leseStdin(Eingang& eingang, int fd) {
    std::vector<unsigned char> puffer(kLesePuffer);
    for (;;) {
        const ssize_t n = ::read(fd, puffer.data(), puffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Taken before nimm waits for the lock, so a long query by the task does not delay the
        // recorded arrival.
        const double zeit = tessora::helperline::hostSekunden();
        eingang.nimm({puffer.data(), static_cast<std::size_t>(n)}, zeit);
    }
    eingang.schliesse();
}

}  // namespace aurello
