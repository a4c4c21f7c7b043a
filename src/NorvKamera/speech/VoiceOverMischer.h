#pragma once
// Lays a voice taken from a TonRing over an original signal and lowers the original while the
// voice speaks, for its hold time and while the original speaker's contribution goes on; limits
// the sum softly so it never leaves [-1, 1]. Owned by the speaking-direction connection's part,
// the hearing output and the listen-in playback.
// Thread: mische on the owner's real-time render thread only; Pegel, Vorab and the counters on
// any thread. The constructor throws std::invalid_argument with a German text.

#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "base/DecodeContext.h"
#include "NorvKamera/sharing/TonRing.h"

namespace tessora {

class VoiceOverMischer {
public:
    // The settings as the interpreter configuration holds them.
    struct Werte {
        double duckDB = -15;          // level of the lowered original; above 0 counts as 0
        double absenkenMs = 200;      // full fall from unity to the duck level
        double haltenMs = 500;        // hold after the last voice sample
        double zurueckMs = 500;       // full rise back to unity
        double beitragEndeMs = 3000;  // quiet in the original that ends a contribution
        double uebersetzungDB = 0;    // gain of the voice, not limited

        bool operator==(const Werte&) const = default;
    };

    // A value that one thread sets while the render thread reads it, kept as its bits in one
    // lock-free word; plain atomic loads, no ordering against other data.
    template <class T, class Bits>
    class Bitwert {
    public:
        explicit Bitwert(T wert) noexcept : bits(std::bit_cast<Bits>(wert)) {}
        T wert() const noexcept { return std::bit_cast<T>(bits.load(std::memory_order_relaxed)); }
        void setze(T wert) noexcept {
            bits.store(std::bit_cast<Bits>(wert), std::memory_order_relaxed);
        }

    private:
        static_assert(std::atomic<Bits>::is_always_lock_free);
        std::atomic<Bits> bits;
    };

    // A linear gain a controller may change while the mixer runs; read once per call.
    class Pegel : public Bitwert<float, std::uint32_t> {
    public:
        explicit Pegel(float wert = 1.0f) noexcept : Bitwert(wert) {}
    };

    // Host-clock seconds until which the original stays lowered without a voice; 0 is none.
    class Vorab : public Bitwert<double, std::uint64_t> {
    public:
        explicit Vorab(double wert = 0) noexcept : Bitwert(wert) {}
    };

    // Bit 0 of mische's flags: the original is part of the mix.
    static constexpr unsigned mitOriginal = 1;
    // Largest block one ring read serves; longer calls are cut into blocks of this size.
    static constexpr std::int64_t blockGroesse = 1024;

    // `rate` in 1000...768000 Hz; `pegel` is the duck level and must be given; absent `stimme`
    // counts as 1 and absent `vorab` as 0. werte.duckDB is the owner's business (it sets pegel).
    VoiceOverMischer(double rate, std::shared_ptr<const Pegel> pegel, const Werte& werte,
                     std::shared_ptr<const Pegel> stimme = nullptr,
                     std::shared_ptr<const Vorab> vorab = nullptr);
    VoiceOverMischer(const VoiceOverMischer&) = delete;
    VoiceOverMischer& operator=(const VoiceOverMischer&) = delete;

    // Mixes in place: `samples` holds `count` samples of the original and receives the mix.
    // `time` is the host time of the first sample, or 0 when unknown. count <= 0 does nothing.
    void mische(float* samples, unsigned flags, std::int64_t count, TonRing& ring,
                double time) noexcept;

    double rate() const noexcept { return m_rate; }
    float downRate() const noexcept { return m_downRate; }
    float upRate() const noexcept { return m_upRate; }
    std::int64_t hold() const noexcept { return m_hold; }
    std::int64_t beitragEnde() const noexcept { return m_beitragEnde; }
    float voiceGain() const noexcept { return m_voiceGain; }

    // Only the mixer adds to these; a reader takes and resets each with exchange(0).
    std::atomic<std::int64_t> duckedFrames{0};   // rendered with the original's gain below 0.999
    std::atomic<std::int64_t> totalFrames{0};
    std::atomic<std::int64_t> clippedFrames{0};  // went through the soft limiter
    std::atomic<std::int64_t> beitragEnden{0};   // contributions closed
    static_assert(std::atomic<std::int64_t>::is_always_lock_free);

private:
    const double m_rate;
    const std::shared_ptr<const Pegel> m_pegel;
    const std::shared_ptr<const Pegel> m_stimme;
    const std::shared_ptr<const Vorab> m_vorab;
    const float m_downRate;
    const float m_upRate;
    const std::int64_t m_hold;
    const float m_voiceGain;
    const std::int64_t m_beitragEnde;
    const float m_huelleFall;
    const float m_grundAnstieg;
    const std::unique_ptr<float[]> m_scratch;

    // Kept between calls.
    float m_gain = 1.0f;
    std::int64_t m_holdLeft = 0;
    bool m_imBeitrag = false;
    std::int64_t m_stilleLeft = 0;
    float m_huelle = 0.0f;
    float m_grund = 0.001f;
};

// All six keys in their order, as numbers.
nlohmann::ordered_json encode(const VoiceOverMischer::Werte& werte);

// Every key optional; null counts as absent. A present key that is no number fails.
base::Decoded<VoiceOverMischer::Werte> decodeVoiceOverWerte(const nlohmann::json& value,
                                                            base::DecodeContext& context);

}  // namespace tessora
