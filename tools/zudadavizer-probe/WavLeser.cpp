/*
 * Loads the whole file into memory and walks its RIFF chunks from offset 12 until it reaches the
 * samples. The fmt chunk has to come before the data chunk, because its values decide how the
 * samples are decoded. The first data chunk ends the walk, and a file without one is refused.
 * Lengths are checked against the bytes present before they are used.
 */
#include "WavLeser.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace zudadavizerprobe {

namespace {

// Assembled byte by byte, so neither the machine's byte order nor the alignment of p matters. Four
// readable bytes are required.
std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
std::uint16_t le16(const unsigned char* p) { return std::uint16_t(p[0] | p[1] << 8); }

}  // namespace

tessora::base::Expected<Wav, std::string> leseWav(const std::string& pfad) {
    std::ifstream datei(pfad, std::ios::binary);
    if (!datei) return tessora::base::unexpected("WAV nicht lesbar: " + pfad);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(datei), {}};
    const auto kaputt = [&] { return tessora::base::unexpected("keine WAV-Datei: " + pfad); };
    // The size test comes first, since both comparisons read within the first 12 bytes.
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        return kaputt();
    }
    int format = 0, kanaele = 0, bits = 0;
    Wav wav;
    for (std::size_t stelle = 12; stelle + 8 <= bytes.size();) {
        const unsigned char* kopf = bytes.data() + stelle;
        const std::size_t laenge = le32(kopf + 4);
        const std::size_t anfang = stelle + 8;
        // The loop condition guarantees anfang <= bytes.size(), so the subtraction can't wrap.
        if (laenge > bytes.size() - anfang) return kaputt();
        if (std::memcmp(kopf, "fmt ", 4) == 0 && laenge >= 16) {
            format = le16(bytes.data() + anfang);
            kanaele = le16(bytes.data() + anfang + 2);
            wav.rate = static_cast<int>(le32(bytes.data() + anfang + 4));
            bits = le16(bytes.data() + anfang + 14);
        } else if (std::memcmp(kopf, "data", 4) == 0) {
            // Without an earlier fmt chunk kanaele is still 0, so that file is turned away here
            // too.
            if (kanaele != 1) return tessora::base::unexpected("WAV nicht mono: " + pfad);
            const unsigned char* p = bytes.data() + anfang;
            wav.bits = bits;
            if (format == 1 && bits == 16) {
                for (std::size_t i = 0; i + 2 <= laenge; i += 2) {
                    // The cast to a signed type restores negative samples: 0x8000 becomes -32768
                    // and then -1.0, while 0x7FFF ends just below 1.0.
                    wav.proben.push_back(static_cast<float>(static_cast<std::int16_t>(le16(p + i))) /
                                         32768.0F);
                }
            } else if (format == 3 && bits == 32) {
                for (std::size_t i = 0; i + 4 <= laenge; i += 4) {
                    const std::uint32_t wert = le32(p + i);
                    float probe;
                    std::memcpy(&probe, &wert, sizeof probe);
                    wav.proben.push_back(probe);
                }
            } else {
                return tessora::base::unexpected("WAV-Format nicht unterstützt: " + pfad);
            }
            return wav;
        }
        // Chunks are padded to even length, and the pad byte isn't part of laenge: 5 bytes
        // starting at 20 put the next header at 26.
        stelle = anfang + laenge + (laenge & 1);
    }
    return kaputt();
}

}  // namespace zudadavizerprobe
