#pragma once
// Mono 48 kHz WAV files of 32-bit float samples for the probe's sound outputs: a writer that
// appends and keeps the header's sizes current, so a file read while it grows is whole up to
// its last append. Thread: the owner's. Failures come back as false.

#include <cstdio>
#include <cstdint>
#include <span>
#include <string>

namespace teilenprobe {

class WavSchreiber {
public:
    WavSchreiber() = default;
    ~WavSchreiber();
    WavSchreiber(const WavSchreiber&) = delete;
    WavSchreiber& operator=(const WavSchreiber&) = delete;

    bool oeffne(const std::string& pfad, int rate = 48000);
    bool schreibe(std::span<const float> proben);
    void schliesse();

    bool offen() const { return m_datei != nullptr; }
    std::int64_t proben() const { return m_proben; }

private:
    bool kopf();

    std::FILE* m_datei = nullptr;
    int m_rate = 48000;
    std::int64_t m_proben = 0;
};

// A whole file at once.
bool schreibeWav(const std::string& pfad, std::span<const float> proben, int rate = 48000);

}  // namespace teilenprobe
