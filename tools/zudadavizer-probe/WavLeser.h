#pragma once
// Reads a mono WAV file of 16-bit PCM or 32-bit float samples into floats.
// Thread: any. Failures come back as a German text.

#include <string>
#include <vector>

#include "base/Expected.h"

namespace zudadavizerprobe {

struct Wav {
    std::vector<float> proben;
    int rate = 0;
    int bits = 0;  // 16 (PCM) or 32 (float)
};

tessora::base::Expected<Wav, std::string> leseWav(const std::string& pfad);

}  // namespace zudadavizerprobe
