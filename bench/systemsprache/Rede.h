#pragma once
// The speech the system-engine benchmarks listen to: the everyday sentences of the end-to-end
// fixture, each spoken by the espeak-ng command-line tool with the Klatt voice (pocketsphinx
// mishears the default formant voice), turned into 16 kHz mono by sox and joined with 0.8 s of
// silence, about 15 s in all. Made once, at the first use, without a shell.
// Thread: any; `rede()` makes it on first call (guarded by a static), then it is read-only.

#include <cstdint>
#include <string>
#include <vector>

namespace tessora::bench {

struct Rede {
    static constexpr double rate = 16000;
    static constexpr double pauseS = 0.8;

    std::vector<std::string> saetze;
    std::vector<float> proben;  // int16 ÷ 32768, as the WAV readers give them
    // Per sentence: the stream index of its first sample and one past its last audible sample.
    std::vector<std::int64_t> beginn;
    std::vector<std::int64_t> sprachEnde;
    std::string fehler;  // why there is no speech; empty when it was made

    double dauerS() const { return static_cast<double>(proben.size()) / rate; }
};

const Rede& rede();

// Runs a program found on PATH with arguments and standard input, without a shell; its standard
// output, or an empty text with `fehler` set when it fails.
std::string fuehreAus(const std::string& programm, const std::vector<std::string>& argumente,
                      const std::string& eingabe, std::string& fehler);

}  // namespace tessora::bench
