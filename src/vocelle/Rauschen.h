#pragma once
// The noise the latent starts from: uniform integers from the kernel's random source, drawn
// without modulo bias, turned into standard normal values by Box–Muller in float32, and the
// masked initial latent of a batch (sampleNoisyLatent). No seed: every run differs.
// Thread: one Rauschquelle per thread. A random source that fails throws std::system_error.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/Expected.h"

namespace tessora::vocelle {

class Rauschquelle {
public:
    // Fills the span with uniform random bytes. The default reads getrandom(2).
    using Fueller = std::function<void(std::span<std::byte>)>;

    Rauschquelle();
    explicit Rauschquelle(Fueller fueller);

    // Uniform over 0 ... 2^24, both included.
    std::uint32_t ganzzahl();
    // sqrt(-2 ln u1) cos(6.283185 u2), u1 in [0.0001, 1] and u2 in [0, 1] from two draws.
    float normal();

private:
    std::uint32_t wort();

    Fueller m_fueller;
    std::vector<std::byte> m_block;
    std::size_t m_stelle = 0;
};

// The B x C x T latent and its B x T mask rows (the B x 1 x T tensor).
struct Latent {
    std::vector<float> werte;
    std::vector<std::vector<float>> maske;
    std::int64_t kanaele = 0;  // C
    std::int64_t frames = 0;   // T
};

// "Dauer ungültig: …" for a duration that is negative, not finite or whose product with the
// rate (in float32) leaves the signed 64-bit range; "" for a usable one.
std::string dauerFehler(float dauer, float rate);

// From durations in seconds, the sample rate, base_chunk_size, chunk_compress_factor and
// latent_dim (all sizes positive). Fails with dauerFehler's text, and when the latent would not
// fit 64-bit sizes.
base::Expected<Latent, std::string> sampleNoisyLatent(const std::vector<float>& dauern, float rate,
                                                      std::int64_t basisChunk, std::int64_t kompression,
                                                      std::int64_t latentDim, Rauschquelle& rauschen);

}  // namespace tessora::vocelle
