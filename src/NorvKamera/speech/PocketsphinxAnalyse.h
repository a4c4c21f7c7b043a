#pragma once
// The speech analyser on pocketsphinx: one decoder of an installed model (PocketsphinxModelle),
// 16 kHz mono int16 input, utterances cut where pocketsphinx's voice-activity detection says the
// speech ended (or after 30 s of continuous speech), volatile results while words grow and one
// final result per utterance. Both modules are the same decoder; it writes no punctuation.
// Thread: see Sprachanalyse. One worker thread "software.ombrelon.tessora.zudadavizer.<name>.
// analyse" (the kernel keeps 15 bytes of it) owns the decoder from starte until beende's blocks are
// done; the destructor ends and joins it.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "NorvKamera/speech/PocketsphinxModelle.h"
#include "NorvKamera/speech/Sprachanalyse.h"

struct ps_decoder_s;

namespace tessora {

class PocketsphinxAnalyse final : public Sprachanalyse {
public:
    // Continuous speech longer than this ends an utterance, so the search stays bounded.
    static constexpr double maxUtteranceS = 30;

    PocketsphinxAnalyse(std::string name, PocketsphinxModelle& modelle = PocketsphinxModelle::shared());
    ~PocketsphinxAnalyse() override;
    PocketsphinxAnalyse(const PocketsphinxAnalyse&) = delete;
    PocketsphinxAnalyse& operator=(const PocketsphinxAnalyse&) = delete;

    bool verfuegbar(AnalyseModul modul) override;
    std::optional<std::string> gleichwertigeLocale(AnalyseModul modul, std::string_view locale) override;
    std::string status(AnalyseModul modul, std::string_view locale) override;
    std::optional<AnalyseFormat> besterFormat(AnalyseModul modul) override;
    // Borrows the model's idle decoder held by the reservation store (PocketsphinxVorrat), else
    // loads one: cmd_ln_init and ps_init (about 1.4 s); "Sprachmodell <locale> nicht ladbar" when
    // pocketsphinx refuses the model, "Sprachmodell <locale> nicht installiert (<status>)" without
    // one. Once finalised (or destroyed) the decoder goes back to the store or is freed.
    std::optional<std::string> bereite(AnalyseModul modul, std::string_view locale) override;
    void starte() override;
    void gib(AnalyseEingabe eingabe) override;
    void beende() override;
    std::optional<AnalyseErgebnis> naechstes() override;
    std::optional<std::string> finalisiere() override;

    // Waits until the input stream has room for one more block, so a feeder faster than real time
    // (a file read at once) loses nothing. The recogniser never calls it.
    void warteAufPlatz();

    // A fresh decoder of a complete model, or null when pocketsphinx refuses it. Thread: any.
    static ps_decoder_s* ladeDecoder(const PocketsphinxModelle::Modell& modell);

private:
    // Hands the decoder to the reservation store or frees it (no worker may run).
    void gibDecoderAb();
    void arbeite();
    void verarbeite(const AnalyseEingabe& eingabe);
    void beendeUtterance();
    // The words so far as a result; empty runs when there are none.
    AnalyseErgebnis ergebnis(bool final) const;
    void melde(AnalyseErgebnis ergebnis);

    const std::string m_name;
    PocketsphinxModelle& m_modelle;
    ps_decoder_s* m_decoder = nullptr;
    std::optional<PocketsphinxModelle::Modell> m_modell;  // the decoder's
    std::set<std::string> m_fueller;  // the model's noisedict words, never reported

    // Worker state (the worker thread only, or the start task after it is joined).
    bool m_offen = false;      // ps_start_utt called, ps_end_utt not yet
    bool m_sprache = false;    // speech seen in the open utterance
    std::optional<std::int64_t> m_streamStart;  // input index of the stream's first sample
    std::int64_t m_naechster = 0;  // stream index after the last processed sample
    std::int64_t m_sprachBeginn = 0;  // stream index of the block where speech began
    std::vector<std::string> m_letzteWoerter;

    std::mutex m_sperre;
    std::condition_variable m_signal;
    std::deque<AnalyseEingabe> m_eingaben;
    std::deque<AnalyseErgebnis> m_ergebnisse;
    bool m_eingabeEnde = false;
    bool m_fertig = false;  // the worker has processed everything
    std::thread m_worker;
};

}  // namespace tessora
