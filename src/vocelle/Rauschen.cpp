/*
 * Produces the random start latent for a batch of texts. Rauschquelle fills a byte block from its
 * source, cuts it into 32-bit words, reduces these to uniform integers and combines two of them
 * into one normal value. sampleNoisyLatent turns the durations into frame counts, sizes the latent
 * by the longest and fills it with noise times the mask.
 */
#include "vocelle/Rauschen.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

#include <sys/random.h>

#include "vocelle/UnicodeProcessor.h"
#include "vocelle/Zahlen.h"

namespace tessora::vocelle {

namespace {

constexpr std::size_t blockGroesse = 4096;
constexpr std::uint32_t spanne = (1u << 24) + 1;  // 0 ... 2^24
// The largest multiple of the span within 2^32; words at or above it are drawn again.
constexpr std::uint64_t annahmeGrenze = ((std::uint64_t{1} << 32) / spanne) * spanne;

void ausDemKern(std::span<std::byte> ziel) {
    // getrandom may deliver fewer bytes than asked for, so the loop goes on with the rest; an
    // interrupted call is repeated.
    while (!ziel.empty()) {
        const ssize_t n = ::getrandom(ziel.data(), ziel.size(), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        ziel = ziel.subspan(static_cast<std::size_t>(n));
    }
}

// Rounded up without the overflow of (w + n - 1) / n.
std::int64_t aufgerundet(std::int64_t w, std::int64_t n) { return w / n + (w % n != 0 ? 1 : 0); }

}  // namespace

// Written as a condition for the good case so that a NaN duration, which fails the comparison with
// 0, ends in the error. A duration of 0 is usable.
std::string dauerFehler(float dauer, float rate) {
    // below 2^63 as a float means the product converts to int64 without overflow
    if (dauer >= 0.0f && std::isfinite(dauer) && dauer * rate < 0x1p63f) return {};
    return "Dauer ungültig: " + zahlText(dauer) + " s bei " + zahlText(rate) + " Hz";
}

Rauschquelle::Rauschquelle() : Rauschquelle(ausDemKern) {}

Rauschquelle::Rauschquelle(Fueller fueller) : m_fueller(std::move(fueller)), m_block(blockGroesse) {
    // A position at the end means used up, so the first wort() fills the block before reading it.
    m_stelle = m_block.size();
}

std::uint32_t Rauschquelle::wort() {
    if (m_stelle + sizeof(std::uint32_t) > m_block.size()) {
        m_fueller(m_block);
        m_stelle = 0;
    }
    std::uint32_t w;
    std::memcpy(&w, m_block.data() + m_stelle, sizeof w);
    m_stelle += sizeof w;
    return w;
}

std::uint32_t Rauschquelle::ganzzahl() {
    for (;;) {
        const std::uint32_t w = wort();
        // 2^32 holds the span of 16777217 a whole 255 times, so the words below 4278190335 hit
        // each remainder equally often.
        if (w < annahmeGrenze) return w % spanne;
    }
}

float Rauschquelle::normal() {
    constexpr float skala = 16777216.0f;  // 2^24
    // Counts up to 2^24 convert to float exactly. The offset keeps u1 at 0.0001 or more, so the
    // logarithm stays finite and the result within about 4.3 of zero.
    const float u1 = 0.0001f + 0.9999f * static_cast<float>(ganzzahl()) / skala;
    const float u2 = static_cast<float>(ganzzahl()) / skala;
    return std::sqrt(-2.0f * std::log(u1)) * std::cos(6.283185f * u2);
}

base::Expected<Latent, std::string> sampleNoisyLatent(const std::vector<float>& dauern, float rate,
                                                      std::int64_t basisChunk, std::int64_t kompression,
                                                      std::int64_t latentDim, Rauschquelle& rauschen) {
    std::int64_t frameGroesse = 0;
    Latent latent;
    if (__builtin_mul_overflow(basisChunk, kompression, &frameGroesse) ||
        __builtin_mul_overflow(latentDim, kompression, &latent.kanaele) || frameGroesse <= 0 ||
        latent.kanaele <= 0) {
        return base::unexpected(std::string("Latentgröße ungültig"));
    }

    std::vector<std::int64_t> laengen;
    std::int64_t w = 0;
    for (const float d : dauern) {
        if (auto fehler = dauerFehler(d, rate); !fehler.empty()) return base::unexpected(fehler);
        const auto wi = static_cast<std::int64_t>(std::trunc(d * rate));
        // With a chunk size of 500 and a factor of 6 a frame is 3000 samples: 1.5 s at 10000 Hz
        // are 15000 samples and 5 frames, 1.6 s are 16000 and 6.
        laengen.push_back(aufgerundet(wi, frameGroesse));
        w = std::max(w, wi);
    }
    // trunc(max(d) x R) equals the largest trunc(d x R): the product is monotonic in d
    latent.frames = aufgerundet(w, frameGroesse);

    const auto b = static_cast<std::int64_t>(dauern.size());
    std::int64_t proText = 0, anzahl = 0;
    if (__builtin_mul_overflow(latent.kanaele, latent.frames, &proText) ||
        __builtin_mul_overflow(proText, b, &anzahl)) {
        return base::unexpected("Dauer ungültig: das Latent fasst " + std::to_string(latent.frames) +
                                " Frames nicht");
    }
    latent.maske = lengthToMask(laengen, latent.frames);
    latent.werte.resize(static_cast<std::size_t>(anzahl));
    std::size_t i = 0;
    for (std::int64_t text = 0; text < b; ++text) {
        const auto& maske = latent.maske[static_cast<std::size_t>(text)];
        for (std::int64_t c = 0; c < latent.kanaele; ++c) {
            for (std::int64_t t = 0; t < latent.frames; ++t) {
                // The index runs in B x C x T order, so the loops must keep their nesting. A value
                // is drawn for masked frames too.
                latent.werte[i++] = rauschen.normal() * maske[static_cast<std::size_t>(t)];
            }
        }
    }
    return latent;
}

}  // namespace tessora::vocelle
