// The benchmarks' speech; see Rede.h.
#include "Rede.h"

#include <cmath>
#include <cstring>
#include <fstream>

#include "NorvKamera/interpreter/Quantil.h"
#include "base/Process.h"

namespace tessora::bench {

namespace {

// The path is fixed at compile time, so the source tree must still be in place when the benchmark
// runs.
const char* const saetzeDatei = TESSORA_SOURCE_DIR "/tests/fixtures/systemsprache/saetze-en.txt";

// Below this a sample counts as the silence around a sentence (about -40 dB).
constexpr float stille = 0.01f;

// Builds the stream sentence by sentence and stops at the first failure with fehler set. Sentences
// already converted stay in the result, so callers have to check fehler before using the samples.
Rede mache() {
    Rede rede;
    std::ifstream datei(saetzeDatei);
    for (std::string zeile; std::getline(datei, zeile);)
        if (zeile.find_first_not_of(" \t\r") != std::string::npos) rede.saetze.push_back(zeile);
    // A file that cannot be opened yields no lines and ends here too.
    if (rede.saetze.empty()) {
        rede.fehler = std::string("keine Sätze in ") + saetzeDatei;
        return rede;
    }
    const std::string pause = zahlText(1, Rede::pauseS);
    for (const std::string& satz : rede.saetze) {
        // The WAV goes from one program's output to the next one's input in memory; the string
        // holds binary data, zero bytes included.
        const std::string wav = fuehreAus("espeak-ng", {"-v", "en-us+klatt", "--stdout", satz}, {},
                                          rede.fehler);
        if (!rede.fehler.empty()) return rede;
        const std::string roh =
            fuehreAus("sox", {"-t", "wav", "-", "-t", "raw", "-r", "16000", "-c", "1", "-b", "16",
                              "-e", "signed-integer", "-", "pad", "0", pause},
                      wav, rede.fehler);
        if (!rede.fehler.empty()) return rede;
        const std::size_t anzahl = roh.size() / 2;
        const auto beginn = static_cast<std::int64_t>(rede.proben.size());
        // Stays at beginn if no sample of the sentence is loud enough.
        std::int64_t ende = beginn;
        for (std::size_t i = 0; i < anzahl; ++i) {
            std::int16_t wert = 0;
            std::memcpy(&wert, roh.data() + 2 * i, 2);
            const float probe = static_cast<float>(wert) / 32768.0f;
            rede.proben.push_back(probe);
            // The size after the push is one past this sample, and the last loud one wins, which
            // leaves out the padded pause. With the threshold at 0.01, a raw value of 328 counts
            // and 327 does not.
            if (std::fabs(probe) > stille) ende = static_cast<std::int64_t>(rede.proben.size());
        }
        rede.beginn.push_back(beginn);
        rede.sprachEnde.push_back(ende);
    }
    return rede;
}

}  // namespace

const Rede& rede() {
    // A failed attempt is kept as well: later calls return the same fehler without trying again.
    static const Rede gemacht = mache();
    return gemacht;
}

std::string fuehreAus(const std::string& programm, const std::vector<std::string>& argumente,
                      const std::string& eingabe, std::string& fehler) {
    base::SpawnOptions optionen;
    optionen.executable = programm;
    optionen.arguments = argumente;
    optionen.environment = base::copyEnvironment();
    auto ergebnis = base::run(optionen, base::asBytes(eingabe));
    // No result at all, as opposed to a program that ran and ended badly, which is handled below
    // with its exit code and error output.
    if (!ergebnis) {
        fehler = programm + ": " + base::describe(ergebnis.error());
        return {};
    }
    if (!ergebnis->status.succeeded()) {
        fehler = programm + " endete mit " + std::to_string(ergebnis->status.code) + ": " +
                 base::toString(ergebnis->standardError);
        // Whatever a failed program had already written is dropped, so partial output never
        // reaches the caller.
        return {};
    }
    return base::toString(ergebnis->standardOutput);
}

}  // namespace tessora::bench
