#pragma once
// A 16-bit PCM mono WAV file from float samples (clipped to [-1, 1]).
// Thread: any. Failures come back as a German text.

#include <optional>
#include <span>
#include <string>

namespace kanalprobe {

// The error text, or none when the file was written.
std::optional<std::string> schreibeWav(const std::string& pfad, std::span<const float> proben,
                                       int rate);

}  // namespace kanalprobe
