/*
 * Mixes a voice read from a ring into an original signal in place, lowering the original by a gain
 * that ramps sample by sample. The constructor validates the settings and turns times and decibels
 * into per-sample steps, sample counts and factors, so the render call has only arithmetic, ring
 * reads and atomics left. For each sample, an envelope and a noise floor decide whether the
 * original is active; that and the ring's supply of voice choose the gain's target. Gain, hold,
 * contribution and envelope state carry over between calls, so successive calls must pass
 * consecutive stretches of one signal. One table of field names serves validation, encoding and
 * decoding.
 */
#include "NorvKamera/speech/VoiceOverMischer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

namespace tessora {

namespace {

// One day: longer holds mean nothing, and a larger value would overflow the sample count.
constexpr double langsteMs = 86'400'000;
// Below this the threshold's own 0.003 decides anyway; a floor stuck at 0 (the envelope starts
// at 0 and decays into subnormals in digital silence) would never rise again at 6 dB per second.
constexpr float kleinsterGrund = static_cast<float>(0.003 / 3.16);

std::string zahl(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The negated range test also rejects NaN, for which both comparisons are false. It runs in the
// first member initializer, so each derived value rests on a checked rate.
double checkedRate(double rate) {
    if (!(rate >= 1000 && rate <= 768000)) {
        throw std::invalid_argument("VoiceOverMischer: Die Abtastrate " + zahl(rate) +
                                    " Hz liegt nicht zwischen 1000 und 768000 Hz.");
    }
    return rate;
}

// The render loop dereferences this pointer without a test, so a null one has to be refused at
// construction.
template <class T>
std::shared_ptr<const T> checkedPegel(std::shared_ptr<const T> pegel) {
    if (!pegel) {
        throw std::invalid_argument("VoiceOverMischer: Der Pegel des Originals fehlt.");
    }
    return pegel;
}

// Order matters: encode writes the keys in this order, and checkedWerte skips the first entry, so
// duck_db must stay first.
constexpr std::pair<const char*, double VoiceOverMischer::Werte::*> werteFelder[] = {
    {"duck_db", &VoiceOverMischer::Werte::duckDB},
    {"absenken_ms", &VoiceOverMischer::Werte::absenkenMs},
    {"halten_ms", &VoiceOverMischer::Werte::haltenMs},
    {"zurueck_ms", &VoiceOverMischer::Werte::zurueckMs},
    {"beitrag_ende_ms", &VoiceOverMischer::Werte::beitragEndeMs},
    {"uebersetzung_db", &VoiceOverMischer::Werte::uebersetzungDB},
};

// Non-finite millisecond and dB values are clamped below; NaN has no sensible meaning at all.
// duck_db (the first field) is the owner's business: it sets the level.
const VoiceOverMischer::Werte& checkedWerte(const VoiceOverMischer::Werte& werte) {
    for (const auto& [name, field] : std::span(werteFelder).subspan(1)) {
        const double value = werte.*field;
        if (std::isnan(value)) {
            throw std::invalid_argument(std::string("VoiceOverMischer: Der Wert ") + name +
                                        " ist keine Zahl (" + zahl(value) + ").");
        }
    }
    return werte;
}

// Gain step per sample for a full-scale ramp: 200 ms at 48000 Hz are 9600 samples, so 1/9600. The
// lower bound of one sample turns zero or negative times into a jump within a single sample.
float perSampleRate(double ms, double rate) {
    return static_cast<float>(1.0 / std::max(ms / 1000 * rate, 1.0));
}

// Fractions of a sample are cut off: 500 ms at 48000 Hz give 24000. Negative times become 0.
std::int64_t samplesOf(double ms, double rate) {
    return static_cast<std::int64_t>(rate * std::clamp(ms, 0.0, langsteMs) / 1000);
}

// In double and bounded, so that 1000 dB gives the largest float rather than infinity (whose
// product with a silent voice sample would be NaN).
float gainOf(double db) {
    return static_cast<float>(std::min(std::pow(10.0, db / 20), double{FLT_MAX}));
}

// False for NaN as well as for both infinities, since a comparison with NaN fails.
bool finite(float x) { return std::fabs(x) <= FLT_MAX; }

}  // namespace

// Members initialize in their declared order, so checkedWerte runs before any other setting is
// converted. The envelope factor decays to 1/e in 50 ms; the floor factor multiplies to 10^0.3,
// about 6 dB, over one second.
VoiceOverMischer::VoiceOverMischer(double rate, std::shared_ptr<const Pegel> pegel,
                                   const Werte& werte, std::shared_ptr<const Pegel> stimme,
                                   std::shared_ptr<const Vorab> vorab)
    : m_rate(checkedRate(rate)),
      m_pegel(checkedPegel(std::move(pegel))),
      m_stimme(std::move(stimme)),
      m_vorab(std::move(vorab)),
      m_downRate(perSampleRate(checkedWerte(werte).absenkenMs, m_rate)),
      m_upRate(perSampleRate(werte.zurueckMs, m_rate)),
      m_hold(samplesOf(werte.haltenMs, m_rate)),
      m_voiceGain(gainOf(werte.uebersetzungDB)),
      m_beitragEnde(samplesOf(werte.beitragEndeMs, m_rate)),
      m_huelleFall(static_cast<float>(std::exp(-1 / (m_rate * 0.05)))),
      m_grundAnstieg(static_cast<float>(std::pow(10.0, 0.3 / m_rate))),
      m_scratch(new float[blockGroesse]()) {}

void VoiceOverMischer::mische(float* samples, unsigned flags, std::int64_t count, TonRing& ring,
                              double time) noexcept {
    if (count <= 0) {
        return;
    }
    const float c = m_pegel->wert();
    // Scaling the steps by the distance to the duck level keeps the ramp times independent of that
    // level: c = 0.2 gives a span of 0.8. The minimum of 0.05 keeps the gain moving when c is
    // close to or above 1.
    const float span = std::max(1.0f - c, 0.05f);
    const float down = m_downRate * span;
    const float up = m_upRate * span;
    const double stimme = m_stimme ? m_stimme->wert() : 1.0;
    const auto vg = static_cast<float>(std::min(m_voiceGain * stimme, double{FLT_MAX}));
    const double vorab = m_vorab ? m_vorab->wert() : 0.0;
    const bool original = (flags & mitOriginal) != 0;
    float* const scratch = m_scratch.get();

    for (std::int64_t offset = 0; offset < count;) {
        const std::int64_t n = std::min(count - offset, blockGroesse);
        float idle = 1.0f;
        std::int64_t got = 0;
        if (time > 0) {
            const double t = time + static_cast<double>(offset) / m_rate;
            got = ring.read(scratch, n, t);
            // Decided once per block from its first sample's time, so a block that starts before
            // the mark stays lowered to its end. With an unknown time there is nothing to compare
            // and the mark is ignored.
            if (t < vorab) idle = c;
        } else {
            got = ring.read(scratch, n, 0);
        }

        std::int64_t ducked = 0;
        std::int64_t clipped = 0;
        std::int64_t closed = 0;
        float* const block = samples + offset;
        for (std::int64_t k = 0; k < n; ++k) {
            // Non-finite samples count as silence, for the envelope as for the mix.
            const float o = finite(block[k]) ? block[k] : 0.0f;

            m_huelle = std::max(std::fabs(o), m_huelle * m_huelleFall);
            // No decision depends on an envelope this far below the floor's bound; flushing it
            // keeps the loop out of slow subnormal arithmetic during digital silence.
            if (m_huelle < FLT_MIN) m_huelle = 0.0f;
            // The floor drops to a quieter envelope at once but climbs only slowly, so a steady
            // hum stops counting as speech: at 0.1 over a floor of 0.001 it stays active for about
            // 5 s, until the floor passes 0.0316.
            m_grund = m_huelle < m_grund ? m_huelle : m_grund * m_grundAnstieg;
            m_grund = std::max(m_grund, kleinsterGrund);
            const bool active = m_huelle > std::max(3.16f * m_grund, 0.003f);

            const bool voice = k < got;
            float v = 0.0f;
            if (voice) {
                m_holdLeft = m_hold;
                // A setting below one sample switches contribution tracking off, leaving the hold
                // time alone to keep the original lowered.
                if (m_beitragEnde >= 1) {
                    m_imBeitrag = true;
                    m_stilleLeft = m_beitragEnde;
                }
                v = vg * (finite(scratch[k]) ? scratch[k] : 0.0f);
            } else {
                if (m_holdLeft >= 1) --m_holdLeft;
                if (m_imBeitrag) {
                    // Any active sample restarts the full quiet period, so a contribution closes
                    // only after an unbroken run: 3000 ms at 48000 Hz are 144000 samples.
                    m_stilleLeft = active ? m_beitragEnde : m_stilleLeft - 1;
                    if (m_stilleLeft <= 0) {
                        m_imBeitrag = false;
                        ++closed;
                    }
                }
            }

            const float target = voice || m_holdLeft > 0 || m_imBeitrag ? c : idle;
            // Clamping to the target prevents overshoot, and a target that changes midway simply
            // turns the ramp around from the current gain.
            if (target < m_gain) {
                m_gain = std::max(m_gain - down, target);
            } else if (target > m_gain) {
                m_gain = std::min(m_gain + up, target);
            }
            if (m_gain < 0.999f) ++ducked;

            float out = v + (original ? m_gain * o : 0.0f);
            const float magnitude = std::fabs(out);
            // Up to 0.8 the sum passes unchanged; above, the curve continues with the same slope
            // and flattens, so 1.2 becomes about 0.993. The negated test lets NaN in here too.
            if (!(magnitude <= 0.8f)) {
                ++clipped;
                // NaN (a NaN voice level, ∞ − ∞) becomes silence; ∞ reaches the formula's limit ±1.
                out = std::isnan(out)
                          ? 0.0f
                          : std::copysign(0.8f + 0.2f * std::tanh((magnitude - 0.8f) / 0.2f), out);
            }
            block[k] = out;
        }
        // Counted in locals and published once per block, which spares the sample loop atomic
        // operations.
        duckedFrames.fetch_add(ducked, std::memory_order_relaxed);
        clippedFrames.fetch_add(clipped, std::memory_order_relaxed);
        beitragEnden.fetch_add(closed, std::memory_order_relaxed);
        totalFrames.fetch_add(n, std::memory_order_relaxed);
        offset += n;
    }
}

nlohmann::ordered_json encode(const VoiceOverMischer::Werte& werte) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (const auto& [key, field] : werteFelder) {
        json[key] = werte.*field;
    }
    return json;
}

base::Decoded<VoiceOverMischer::Werte> decodeVoiceOverWerte(const nlohmann::json& value,
                                                            base::DecodeContext& context) {
    if (!value.is_object()) {
        return base::unexpected(context.wrongKind(value, "Objekt"));
    }
    VoiceOverMischer::Werte werte;
    // A missing key keeps the struct's default; the first unreadable one ends decoding with its
    // error. Ranges are not checked here but bounded in the constructor's conversions.
    for (const auto& [key, field] : werteFelder) {
        const auto read = base::getDouble(value, key);
        if (read) {
            werte.*field = *read;
        } else if (read.error() != base::JsonReadError::missing) {
            return base::unexpected(context.readFailure(read.error(), value, key, "Zahl"));
        }
    }
    return werte;
}

}  // namespace tessora
