#pragma once
// Puts a NeuralVoice (16 kHz, fixed blocks with look-ahead) on a mono 48 kHz stream, in place
// and with a constant delay: each buffer is decimated by three, the 16 kHz samples wait until a
// whole model window is there, each block the model returns is interpolated back and queued in
// an output ring primed with silence, and the buffer is refilled from that ring. Every call
// returns as many samples as it got, for any host buffer size.
// Thread: one at a time (the host's audio thread); reset() and the statistics on that thread or
// between calls. No locks; the buffers are allocated at construction.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "CharacterVoice/NeuralVoice.h"
#include "CharacterVoice/Resampler3.h"

namespace tessora {

class NeuralVoiceProcessor final {
public:
    // Only 48000 Hz streams are supported; `voice` must be a built voice.
    explicit NeuralVoiceProcessor(std::shared_ptr<NeuralVoice> voice, double sampleRate = 48000);

    // Replaces `count` samples by the processed ones; a count below 1 only clears the
    // statistics. A failed prediction turns its block into silence and is kept in failed().
    void process(float* samples, std::int64_t count) noexcept;
    // Back to the state right after construction, the voice's state included.
    void reset() noexcept;
    // (3·(B + L) + 2·((n − 1)/2)) / 48000 s.
    double latency() const noexcept;

    const std::shared_ptr<NeuralVoice>& voice() const noexcept { return m_voice; }
    double sampleRate() const noexcept { return m_sampleRate; }
    // Predictions run, and their seconds summed, during the last process().
    std::int64_t lastCalls() const noexcept { return m_lastCalls; }
    double lastModelSeconds() const noexcept { return m_lastModelSeconds; }
    // The last prediction error since construction or reset.
    const std::optional<NeuralVoiceFailure>& failed() const noexcept { return m_failed; }

    // The longest pass: one pass decimates into the 4096 samples of the 16 kHz scratch.
    static constexpr std::int64_t longestPass = 3 * 4096 - 3;

private:
    void prime() noexcept;

    std::shared_ptr<NeuralVoice> m_voice;
    double m_sampleRate;
    Resampler3 m_down;
    Resampler3 m_up;
    std::int64_t m_block;      // B
    std::int64_t m_lookahead;  // L
    std::vector<float> m_inFifo;  // 4·B + 2·L: 16 kHz samples waiting for a window
    std::int64_t m_inCount = 0;
    std::vector<float> m_outFifo;  // 48·B: ring of 48 kHz samples ready for output
    std::int64_t m_outHead = 0;
    std::int64_t m_outCount = 0;
    std::vector<float> m_scratch16;
    std::vector<float> m_block16;
    std::vector<float> m_block48;
    std::int64_t m_lastCalls = 0;
    double m_lastModelSeconds = 0;
    std::optional<NeuralVoiceFailure> m_failed;
};

}  // namespace tessora
