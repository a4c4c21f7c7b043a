#include "CharacterVoice/NeuralVoiceProcessor.h"

#include <algorithm>

namespace tessora {

namespace {
constexpr std::int64_t resamplerTaps = 63;
constexpr double resamplerCutoff = 7200;  // 90 % of the 16 kHz stream's 8 kHz band edge
}  // namespace

NeuralVoiceProcessor::NeuralVoiceProcessor(std::shared_ptr<NeuralVoice> voice, double sampleRate)
    : m_voice(std::move(voice)),
      m_sampleRate(sampleRate),
      m_down(resamplerTaps, resamplerCutoff, 48000),
      m_up(resamplerTaps, resamplerCutoff, 48000),
      m_block(m_voice->blockSize()),
      m_lookahead(m_voice->lookahead()),
      m_inFifo(static_cast<std::size_t>(4 * m_block + 2 * m_lookahead), 0.0f),
      m_outFifo(static_cast<std::size_t>(48 * m_block), 0.0f),
      m_scratch16(4096, 0.0f),
      m_block16(static_cast<std::size_t>(m_block), 0.0f),
      m_block48(static_cast<std::size_t>(3 * m_block), 0.0f) {
    reset();
}

void NeuralVoiceProcessor::prime() noexcept {
    // L zeros of context before the first window, and 3·(B + L) zeros queued to cover the wait
    // for it: the delay is constant from the first sample on.
    m_inCount = m_lookahead;
    m_outHead = 0;
    m_outCount = 3 * (m_block + m_lookahead);
}

void NeuralVoiceProcessor::reset() noexcept {
    std::fill(m_inFifo.begin(), m_inFifo.end(), 0.0f);
    std::fill(m_outFifo.begin(), m_outFifo.end(), 0.0f);
    m_down.reset();
    m_up.reset();
    m_voice->reset();
    m_failed.reset();
    prime();
}

double NeuralVoiceProcessor::latency() const noexcept {
    return double(3 * (m_block + m_lookahead) + 2 * m_down.delay()) / m_sampleRate;
}

void NeuralVoiceProcessor::process(float* samples, std::int64_t count) noexcept {
    m_lastCalls = 0;
    m_lastModelSeconds = 0;
    if (count < 1) return;
    const std::int64_t window = m_block + 2 * m_lookahead;
    const auto fifoSize = static_cast<std::int64_t>(m_inFifo.size());
    const auto ringSize = static_cast<std::int64_t>(m_outFifo.size());
    for (std::int64_t offset = 0; offset < count;) {
        // A pass never brings more 16 kHz samples than the input FIFO has room for, and keeps
        // the ring within its 48·B (at most 3·B + P + 2 queued while it runs).
        const std::int64_t pass = std::min({count - offset, longestPass,
                                            3 * (fifoSize - m_inCount), 45 * m_block - 2});
        float* part = samples + offset;
        const std::int64_t decimated = m_down.decimate(part, pass, m_scratch16.data());
        std::copy_n(m_scratch16.data(), decimated, m_inFifo.data() + m_inCount);
        m_inCount += decimated;
        while (m_inCount >= window) {
            if (auto done = m_voice->process(m_inFifo.data(), m_block16.data()); !done) {
                m_failed = done.error();
                std::fill(m_block16.begin(), m_block16.end(), 0.0f);
            }
            ++m_lastCalls;
            m_lastModelSeconds += m_voice->lastPredictionSeconds();
            // consecutive windows advance by B and overlap by 2·L
            std::copy(m_inFifo.begin() + m_block, m_inFifo.begin() + m_inCount, m_inFifo.begin());
            m_inCount -= m_block;
            m_up.interpolate(m_block16.data(), m_block, m_block48.data());
            for (std::int64_t k = 0; k < 3 * m_block; ++k)
                m_outFifo[(m_outHead + m_outCount + k) % ringSize] = m_block48[k];
            m_outCount += 3 * m_block;
        }
        for (std::int64_t i = 0; i < pass; ++i) {
            if (m_outCount < 1) {
                part[i] = 0;
                continue;
            }
            part[i] = m_outFifo[m_outHead];
            if (++m_outHead == ringSize) m_outHead = 0;
            --m_outCount;
        }
        offset += pass;
    }
}

}  // namespace tessora
