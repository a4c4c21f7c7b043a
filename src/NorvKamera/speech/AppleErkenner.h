#pragma once
// The recogniser on the system's speech analyser (Sprachanalyse; pocketsphinx here): "apple-sprache"
// uses the general module, every other art dictation. Fed 16 kHz mono floats, it hands them to the
// analyser in portions of at least 1,600 samples once the analyser runs, and turns every result
// into an Erkennung with words, word times, arrival times and confidence. Before it prepares the
// analyser it secures its locale's reservation (SprachReservierung) on the main thread.
// Made by the building-block factory; the interpreter feeds it and reads its results.
// Thread: fuettere on the direction's feeder thread; starte and stoppe on any; results and state
// changes on the start task's thread; the reservation step needs the main thread's event loop. fuettere holds zufuhrSperre and takes the arrival clock's
// lock inside it, never the other way round.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NorvKamera/interpreter/AnkunftsUhr.h"
#include "NorvKamera/interpreter/ErkennenBaustein.h"
#include "NorvKamera/speech/AppleBaustein.h"
#include "NorvKamera/speech/SprachReservierung.h"
#include "NorvKamera/speech/Sprachanalyse.h"

namespace tessora {

class AppleErkenner final : public AppleBaustein<ErkennenBaustein> {
public:
    // Makes the analyser for a block of this name; the default is pocketsphinx's.
    using AnalyseFabrik = std::function<std::shared_ptr<Sprachanalyse>(const std::string& name)>;

    // `locale`: the configured locale of the source language, `quelle` when none is given.
    // `reservierung`: where the start secures its locale; none skips that step.
    static std::shared_ptr<AppleErkenner> erstelle(
        std::string name, std::string art, std::string quelle,
        std::optional<std::string> locale = {}, AnalyseFabrik fabrik = {},
        const base::Clock& uhr = systemUhr(),
        std::shared_ptr<SprachReservierung> reservierung = SprachReservierung::shared());
    ~AppleErkenner() override;

    const std::string& art() const { return m_art; }
    const std::string& quelle() const { return m_quelle; }
    const std::string& locale() const { return m_locale; }
    std::int64_t gemeldet() const;  // n: results counted so far

    base::Expected<void, ZudadavizerFehler> starte() override;
    void fuettere(const float* proben, std::int64_t anzahl, double hostZeit) override;
    void stoppe() override;

    // Turns one analyser result into the Erkennung it reports (also counting it), or none when it
    // holds no word. Public for the result loop's tests.
    std::optional<Erkennung> baue(const AnalyseErgebnis& ergebnis);

    // Portions handed to the analyser hold at least this many samples (100 ms).
    static constexpr std::size_t portion = 1600;

private:
    AppleErkenner(std::string name, std::string art, std::string quelle, std::string locale,
                  AnalyseFabrik fabrik, const base::Clock& uhr,
                  std::shared_ptr<SprachReservierung> reservierung);
    static const base::Clock& systemUhr();
    void laufe(const base::CancelToken& abbruch);
    // On the main thread: waits for the reconciliation scheduled last, then secures `locale`.
    // Blocks the start task until then; the failure text, none on success or when cancelled.
    std::optional<std::string> reserviere(const std::string& locale,
                                          const base::CancelToken& abbruch);
    // A failure of the start task: ausgefallen with the text, unless stopped meanwhile.
    void scheitere(const std::string& text);

    using Zufuhr = std::function<void(const float*, std::size_t, std::int64_t)>;

    const std::string m_art;
    const std::string m_quelle;
    const std::string m_locale;
    const AnalyseFabrik m_fabrik;
    const std::shared_ptr<SprachReservierung> m_reservierung;
    const base::Clock& m_clock;
    AnkunftsUhr m_uhr;

    std::mutex m_zufuhrSperre;
    std::vector<float> m_puffer;
    std::int64_t m_gefuettert = 0;
    Zufuhr m_zufuhr;
    std::function<void()> m_ende;

    std::shared_ptr<Sprachanalyse> m_analyse;  // set once the start task made it
    mutable std::mutex m_ergebnisSperre;
    std::int64_t m_n = 0;
};

}  // namespace tessora
