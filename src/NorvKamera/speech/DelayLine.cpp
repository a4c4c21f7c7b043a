/*
 * Keeps the recent samples of a stream in a ring buffer and, while a delay is set, replaces each
 * one by the sample written that many steps earlier; setDelay just leaves a clamped count in an
 * atomic, which process picks up with its next block.
 */
#include "NorvKamera/speech/DelayLine.h"

#include <bit>
#include <cmath>

namespace tessora {

namespace {

std::int64_t atLeastZero(std::int64_t value) { return value < 0 ? 0 : value; }

std::size_t capacityFor(std::int64_t maxDelay) {
    // The sample just written needs a slot of its own: maxDelay 480 takes 481 slots and gets 512,
    // so mask_ is 511.
    return std::bit_ceil(static_cast<std::uint64_t>(maxDelay) + 1);
}

}  // namespace

DelayLine::DelayLine(std::int64_t maxDelay)
    : maxDelay_(atLeastZero(maxDelay)),
      buffer_(capacityFor(maxDelay_), 0.0f),
      mask_(static_cast<std::int64_t>(buffer_.size()) - 1) {}

void DelayLine::setDelay(double milliseconds) noexcept {
    double samples = milliseconds * rate / 1000;
    // Clamped before rounding, so llround never sees a value it cannot represent.
    if (!std::isfinite(samples) || samples < 0) samples = 0;
    if (samples > static_cast<double>(maxDelay_)) samples = static_cast<double>(maxDelay_);
    requested_.store(std::llround(samples), std::memory_order_relaxed);
}

void DelayLine::process(float* samples, std::int64_t count) noexcept {
    const std::int64_t delay = requested_.load(std::memory_order_relaxed);
    float* const buffer = buffer_.data();
    if (delay == 0) {
        for (std::int64_t i = 0; i < count; ++i) {
            buffer[writeIndex_] = samples[i];
            writeIndex_ = (writeIndex_ + 1) & mask_;
        }
        return;
    }
    for (std::int64_t i = 0; i < count; ++i) {
        buffer[writeIndex_] = samples[i];
        // A read index below zero wraps through the mask: 3 - 10 = -7, and -7 & 511 = 505.
        samples[i] = buffer[(writeIndex_ - delay) & mask_];
        writeIndex_ = (writeIndex_ + 1) & mask_;
    }
}

}  // namespace tessora
