// The speech analyser on pocketsphinx; see PocketsphinxAnalyse.h.
#include "NorvKamera/speech/PocketsphinxAnalyse.h"

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <sstream>

#include <pocketsphinx.h>

#include "NorvKamera/speech/PocketsphinxVorrat.h"

namespace tessora {

namespace {

// Turns queued blocks of samples into timed word results through a producer, one worker thread and
// a consumer. Blocks enter a bounded queue, the worker feeds them to the decoder and cuts
// utterances, and results leave through a second queue; one mutex and one condition variable guard
// both queues and the two end flags. The expected order is bereite, starte, gib as often as
// needed, then finalisiere, which joins the worker before it touches the decoder. Decoder and
// utterance state carry no lock, so other threads must leave them alone while the worker runs.
constexpr double rate = 16000;
constexpr double frameS = 0.01;  // pocketsphinx's default frame rate is 100 per second

// "word(2)" → "word": alternative pronunciations carry their number in the dictionary.
std::string ohneVariante(std::string wort) {
    // The shortest name that can change has four characters: "a(2)" becomes "a", while "a()" and
    // "(2)" stay as they are because digits and a word before the bracket are both required.
    if (wort.size() < 3 || wort.back() != ')') return wort;
    const std::size_t auf = wort.rfind('(');
    if (auf == std::string::npos || auf == 0 || auf + 2 >= wort.size()) return wort;
    for (std::size_t i = auf + 1; i + 1 < wort.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(wort[i]))) return wort;
    wort.erase(auf);
    return wort;
}

// The three built-in entries hold even when the file cannot be opened. The first field of each
// line is the word; the phones after it are ignored.
std::set<std::string> fuellerWoerter(const std::filesystem::path& noisedict) {
    std::set<std::string> woerter{"<s>", "</s>", "<sil>"};
    std::ifstream datei(noisedict);
    std::string zeile;
    while (std::getline(datei, zeile)) {
        std::istringstream felder(zeile);
        std::string wort;
        if (felder >> wort) woerter.insert(wort);
    }
    return woerter;
}

}  // namespace

PocketsphinxAnalyse::PocketsphinxAnalyse(std::string name, PocketsphinxModelle& modelle)
    : m_name(std::move(name)), m_modelle(modelle) {}

PocketsphinxAnalyse::~PocketsphinxAnalyse() {
    // The order matters: beende wakes a worker waiting for input, the join lets it work off the
    // queue, and only then may the decoder be given away.
    beende();
    if (m_worker.joinable()) m_worker.join();
    gibDecoderAb();
}

void PocketsphinxAnalyse::gibDecoderAb() {
    if (!m_decoder) return;
    // An open utterance has to be closed first, because pocketsphinx refuses to start one on a
    // decoder that is still inside another.
    if (m_offen) {  // the next user starts its own utterance
        ps_end_utt(m_decoder);
        m_offen = false;
    }
    // Ownership moves to the store only when gibZurueck returns true; otherwise the decoder is
    // still ours and is freed here.
    if (!m_modell || !PocketsphinxVorrat::gibZurueck(*m_modell, m_decoder)) ps_free(m_decoder);
    m_decoder = nullptr;
}

ps_decoder_s* PocketsphinxAnalyse::ladeDecoder(const PocketsphinxModelle::Modell& modell) {
    const std::string hmm = modell.akustik.string();
    const std::string lm = modell.sprachmodell.string();
    const std::string dict = modell.woerterbuch.string();
    // The argument list is variadic and ends at the nullptr. The named strings above keep the
    // c_str pointers valid during the call.
    cmd_ln_t* konfig = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(),
                                   "-dict", dict.c_str(), "-logfn", "/dev/null", nullptr);
    ps_decoder_t* decoder = konfig ? ps_init(konfig) : nullptr;
    if (konfig) cmd_ln_free_r(konfig);  // the decoder keeps its own reference
    return decoder;
}

bool PocketsphinxAnalyse::verfuegbar(AnalyseModul) {
    for (const auto& modell : m_modelle.alle())
        if (modell.vollstaendig) return true;
    return false;
}

std::optional<std::string> PocketsphinxAnalyse::gleichwertigeLocale(AnalyseModul,
                                                                     std::string_view locale) {
    // An incomplete model also yields its locale here; whether it can be used is told by status.
    if (auto modell = m_modelle.fuer(locale)) return modell->locale;
    return std::nullopt;
}

std::string PocketsphinxAnalyse::status(AnalyseModul, std::string_view locale) {
    const auto modell = m_modelle.fuer(locale);
    if (!modell) return "unsupported";
    return modell->vollstaendig ? "installed" : "supported";
}

std::optional<AnalyseFormat> PocketsphinxAnalyse::besterFormat(AnalyseModul) {
    return AnalyseFormat{rate, true};
}

std::optional<std::string> PocketsphinxAnalyse::bereite(AnalyseModul modul, std::string_view locale) {
    const auto modell = m_modelle.fuer(locale);
    if (!modell || !modell->vollstaendig)
        return "Sprachmodell " + std::string(locale) + " nicht installiert (" +
               status(modul, locale) + ")";
    // The new decoder is obtained before the old one is released, so a failed call leaves the
    // previous decoder, model and filler words untouched.
    ps_decoder_t* decoder = PocketsphinxVorrat::leihe(*modell);
    if (!decoder) decoder = ladeDecoder(*modell);
    if (!decoder) return "Sprachmodell " + std::string(locale) + " nicht ladbar";
    gibDecoderAb();
    m_decoder = decoder;
    m_modell = modell;
    m_fueller = fuellerWoerter(modell->akustik / "noisedict");
    return std::nullopt;
}

void PocketsphinxAnalyse::starte() {
    // Held while the thread is created, so beende sees either no worker or a joinable one and sets
    // m_fertig accordingly. A second call finds the worker joinable and does nothing.
    const std::lock_guard lock(m_sperre);
    if (!m_decoder || m_worker.joinable()) return;
    if (m_eingabeEnde) {  // ended before it began: no results will come
        m_fertig = true;
        return;
    }
    m_worker = std::thread([this] {
        const std::string faden = "software.ombrelon.tessora.zudadavizer." + m_name + ".analyse";
        ::pthread_setname_np(::pthread_self(), faden.substr(0, 15).c_str());
        arbeite();
    });
}

void PocketsphinxAnalyse::gib(AnalyseEingabe eingabe) {
    {
        std::lock_guard lock(m_sperre);
        if (m_eingabeEnde) return;
        // A full queue drops its oldest block rather than blocking the caller. Feeders that must
        // not lose input call warteAufPlatz first.
        if (m_eingaben.size() >= maxEingaben) m_eingaben.pop_front();
        m_eingaben.push_back(std::move(eingabe));
    }
    m_signal.notify_all();
}

void PocketsphinxAnalyse::beende() {
    {
        std::lock_guard lock(m_sperre);
        m_eingabeEnde = true;
        if (!m_worker.joinable()) m_fertig = true;  // never started: no results will come
    }
    m_signal.notify_all();
}

void PocketsphinxAnalyse::warteAufPlatz() {
    std::unique_lock lock(m_sperre);
    // m_fertig is part of the condition so that a feeder is not left waiting once nobody takes
    // blocks from the queue any more.
    m_signal.wait(lock, [this] { return m_eingaben.size() < maxEingaben || m_fertig; });
}

std::optional<AnalyseErgebnis> PocketsphinxAnalyse::naechstes() {
    std::unique_lock lock(m_sperre);
    m_signal.wait(lock, [this] { return !m_ergebnisse.empty() || m_fertig; });
    // Results still queued are handed out before the end is reported: with two waiting and
    // m_fertig set, two calls return them and the third returns nothing.
    if (m_ergebnisse.empty()) return std::nullopt;
    AnalyseErgebnis ergebnis = std::move(m_ergebnisse.front());
    m_ergebnisse.pop_front();
    return ergebnis;
}

std::optional<std::string> PocketsphinxAnalyse::finalisiere() {
    beende();
    // After the join this thread may use m_decoder and m_offen without a lock. The worker leaves
    // its last utterance open, so it is closed below.
    if (m_worker.joinable()) m_worker.join();
    if (m_decoder && m_offen) {
        ps_end_utt(m_decoder);
        m_offen = false;
        AnalyseErgebnis letztes = ergebnis(true);
        if (!letztes.laeufe.empty()) melde(std::move(letztes));
    }
    gibDecoderAb();  // the analysis is over: another recogniser may start on it
    return std::nullopt;
}

void PocketsphinxAnalyse::arbeite() {
    // A new stream: frame numbers start at 0 again and the noise level is learnt afresh, also on
    // a decoder another recogniser used before.
    ps_start_stream(m_decoder);
    ps_start_utt(m_decoder);
    m_offen = true;
    for (;;) {
        AnalyseEingabe eingabe;
        {
            std::unique_lock lock(m_sperre);
            m_signal.wait(lock, [this] { return !m_eingaben.empty() || m_eingabeEnde; });
            // The wait also ends when input has ended, but the loop stops only on an empty queue,
            // so blocks accepted before beende are still decoded.
            if (m_eingaben.empty()) break;
            eingabe = std::move(m_eingaben.front());
            m_eingaben.pop_front();
        }
        // Wakes warteAufPlatz, since a place has just become free. Decoding then runs without the
        // lock, so gib is not held up by it.
        m_signal.notify_all();
        verarbeite(eingabe);
    }
    {
        std::lock_guard lock(m_sperre);
        m_fertig = true;
    }
    m_signal.notify_all();
}

void PocketsphinxAnalyse::verarbeite(const AnalyseEingabe& eingabe) {
    if (eingabe.i.empty()) return;
    // Set by the first non-empty block only; ergebnis adds it to the decoder's frame times, which
    // start at 0.
    if (!m_streamStart) m_streamStart = eingabe.start;
    if (!m_offen) {
        ps_start_utt(m_decoder);
        m_offen = true;
    }
    ps_process_raw(m_decoder, eingabe.i.data(), eingabe.i.size(), FALSE, FALSE);
    m_naechster = eingabe.start + static_cast<std::int64_t>(eingabe.i.size());
    const bool imSprechen = ps_get_in_speech(m_decoder) != 0;
    if (imSprechen && !m_sprache) {
        m_sprache = true;
        m_sprachBeginn = eingabe.start;
    }
    // The limit is 30 * 16000 = 480000 samples. Speech first seen in a block starting at 32000 is
    // cut after the block that brings m_naechster to 512000 or beyond.
    const bool zuLang =
        m_sprache && m_naechster - m_sprachBeginn >= static_cast<std::int64_t>(maxUtteranceS * rate);
    if (m_sprache && (!imSprechen || zuLang)) {
        beendeUtterance();
        return;
    }
    if (!m_sprache) return;
    AnalyseErgebnis wachsend = ergebnis(false);
    std::vector<std::string> woerter;
    for (const auto& lauf : wachsend.laeufe) woerter.push_back(lauf.text);
    // Most blocks leave the word list unchanged; comparing it with the last one reported keeps
    // identical volatile results out of the queue.
    if (woerter.empty() || woerter == m_letzteWoerter) return;
    m_letzteWoerter = std::move(woerter);
    melde(std::move(wachsend));
}

void PocketsphinxAnalyse::beendeUtterance() {
    // The utterance must end before the final result is read, because ending it completes the
    // search, and the next one must start afterwards, because starting discards the hypothesis.
    ps_end_utt(m_decoder);
    m_offen = false;
    AnalyseErgebnis final = ergebnis(true);
    if (!final.laeufe.empty()) melde(std::move(final));
    m_sprache = false;
    m_letzteWoerter.clear();
    ps_start_utt(m_decoder);
    m_offen = true;
}

AnalyseErgebnis PocketsphinxAnalyse::ergebnis(bool final) const {
    AnalyseErgebnis ergebnis;
    ergebnis.final = final;
    logmath_t* logmath = ps_get_logmath(m_decoder);
    // Segment frames count from the stream's start, not the utterance's, silence included.
    const double basis = static_cast<double>(m_streamStart.value_or(0)) / rate;
    // ps_seg_next frees the iterator when it runs past the last segment. Leaving this loop early
    // would therefore need ps_seg_free.
    for (ps_seg_t* seg = ps_seg_iter(m_decoder); seg; seg = ps_seg_next(seg)) {
        const char* roh = ps_seg_word(seg);
        // Fillers are compared in their raw spelling, before the variant number is removed, as
        // that is how noisedict lists them.
        if (!roh || m_fueller.count(roh)) continue;
        std::string wort = ohneVariante(roh);
        if (wort.empty()) continue;
        int anfang = 0;
        int ende = 0;
        ps_seg_frames(seg, &anfang, &ende);
        AnalyseLauf lauf;
        // Every run but the first starts with a space, so joining the texts gives the sentence.
        lauf.text = ergebnis.laeufe.empty() ? wort : " " + wort;
        lauf.von = basis + anfang * frameS;
        // The end frame is inclusive, hence the + 1. With a stream start of 8000 samples, basis is
        // 0.5 s and frames 120 to 149 give 1.70 s to 2.00 s.
        lauf.bis = basis + (ende + 1) * frameS;
        if (final) {
            int32 akustisch = 0;
            int32 sprachlich = 0;
            int32 rueckgriff = 0;
            const double p =
                logmath_exp(logmath, ps_seg_prob(seg, &akustisch, &sprachlich, &rueckgriff));
            // Log arithmetic is rounded, so the converted probability is forced into 0 to 1, and a
            // value that is not finite counts as 0. Volatile results get no confidence.
            lauf.sicherheit = std::isfinite(p) ? std::clamp(p, 0.0, 1.0) : 0.0;
        }
        ergebnis.laeufe.push_back(std::move(lauf));
    }
    if (!ergebnis.laeufe.empty()) {
        ergebnis.von = *ergebnis.laeufe.front().von;
        ergebnis.bis = *ergebnis.laeufe.back().bis;
    }
    return ergebnis;
}

void PocketsphinxAnalyse::melde(AnalyseErgebnis ergebnis) {
    {
        std::lock_guard lock(m_sperre);
        m_ergebnisse.push_back(std::move(ergebnis));
    }
    m_signal.notify_all();
}

}  // namespace tessora
