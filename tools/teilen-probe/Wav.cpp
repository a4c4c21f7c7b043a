/*
 * Writes mono float samples to a file whose header is rewritten in place after each append. oeffne
 * starts with a header for zero samples, schreibe appends and counts, and kopf derives the sizes
 * from that count. schliesse, which the destructor also calls, writes them a last time. A non-null
 * m_datei is what marks the file as open.
 */
#include "Wav.h"

#include <array>

namespace teilenprobe {

namespace {

// 12 bytes of RIFF start, 26 of fmt chunk, 12 of fact chunk and 8 of data chunk header.
constexpr std::size_t kopfGroesse = 58;

void le(std::array<unsigned char, kopfGroesse>& k, std::size_t at, std::uint32_t wert, int bytes) {
    for (int i = 0; i < bytes; ++i) k[at + static_cast<std::size_t>(i)] = (wert >> (8 * i)) & 0xff;
}

}  // namespace

WavSchreiber::~WavSchreiber() { schliesse(); }

bool WavSchreiber::oeffne(const std::string& pfad, int rate) {
    schliesse();
    m_datei = std::fopen(pfad.c_str(), "wb");
    m_rate = rate;
    m_proben = 0;
    return m_datei != nullptr && kopf();
}

bool WavSchreiber::kopf() {
    // RIFF/WAVE: an 18-byte fmt chunk of format 3 (IEEE float, no extension), one channel,
    // 32 bits; the fact chunk that non-PCM formats carry; then the samples.
    std::array<unsigned char, kopfGroesse> k{};
    const auto daten = static_cast<std::uint32_t>(m_proben * 4);
    auto text = [&](std::size_t at, const char* t) {
        for (std::size_t i = 0; i < 4; ++i) k[at + i] = static_cast<unsigned char>(t[i]);
    };
    text(0, "RIFF");
    // Leaves out the first 8 bytes: 1000 samples are 4000 bytes of data and give 4050 here.
    le(k, 4, static_cast<std::uint32_t>(kopfGroesse - 8) + daten, 4);
    text(8, "WAVE");
    text(12, "fmt ");
    le(k, 16, 18, 4);
    le(k, 20, 3, 2);
    le(k, 22, 1, 2);
    le(k, 24, static_cast<std::uint32_t>(m_rate), 4);
    le(k, 28, static_cast<std::uint32_t>(m_rate) * 4, 4);
    le(k, 32, 4, 2);
    le(k, 34, 32, 2);
    le(k, 36, 0, 2);
    text(38, "fact");
    le(k, 42, 4, 4);
    le(k, 46, static_cast<std::uint32_t>(m_proben), 4);
    text(50, "data");
    le(k, 54, daten, 4);
    if (std::fseek(m_datei, 0, SEEK_SET) != 0) return false;
    if (std::fwrite(k.data(), 1, k.size(), m_datei) != k.size()) return false;
    // Back to the end, or the next append would overwrite samples.
    return std::fseek(m_datei, 0, SEEK_END) == 0;
}

bool WavSchreiber::schreibe(std::span<const float> proben) {
    if (m_datei == nullptr) return false;
    if (proben.empty()) return true;
    if (std::fwrite(proben.data(), sizeof(float), proben.size(), m_datei) != proben.size()) {
        return false;
    }
    // Counted before kopf(), which takes the sizes from it.
    m_proben += static_cast<std::int64_t>(proben.size());
    return kopf() && std::fflush(m_datei) == 0;
}

void WavSchreiber::schliesse() {
    if (m_datei == nullptr) return;
    kopf();
    std::fclose(m_datei);
    m_datei = nullptr;
}

// Empty input still leaves a 58-byte file; the destructor closes it.
bool schreibeWav(const std::string& pfad, std::span<const float> proben, int rate) {
    WavSchreiber wav;
    return wav.oeffne(pfad, rate) && wav.schreibe(proben);
}

}  // namespace teilenprobe
