// The generator on our translation runtime: greedy decoding with the committed words forced as
// the target prefix, and a step callback that watches the growing translation word by word and
// stops as soon as enough words exist or, with the loop guard on, a repetition begins.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "inference/seq2seq/Uebersetzer.h"
#include "lingrel/Lingrel.h"
#include "lingrel/Marian.h"
#include "lingrel/Schnitte.h"

namespace mt {

namespace {

namespace s2s = tessora::seq2seq;

constexpr std::size_t kMaxEingabe = 1024;
constexpr std::size_t kIdsProWort = 12;       // ids a wanted word may take before we give up
constexpr std::size_t kZugabeGanz = 10;       // complete continuation: 2 × source tokens + 10
constexpr std::size_t kSchleifeAbWort = 4;   // the loop check starts with the fourth new word

// The new words of `text` once the part that continues the last committed word is dropped.
U32 ohneFortsetzung(const U32& text, bool mitPraefix) {
    if (!mitPraefix || text.empty() || istLeer(text.front())) return text;
    const Woerter teile = trenneEinmal(text);
    return teile.size() > 1 ? teile[1] : U32();
}

Woerter mitWortzeichen(const U32& text) {
    Woerter woerter;
    for (auto& wort : trenne(text)) {
        if (hatWortzeichen(wort)) woerter.push_back(std::move(wort));
    }
    return woerter;
}


class Opus final : public Erzeuger {
public:
    Opus(const std::string& modell, const std::string& tokenizer, std::string marke, int threads,
         bool sperre)
        : m_marke(std::move(marke)),
          m_sperre(sperre),
          m_marian(tokenizer),
          m_uebersetzer(std::make_unique<s2s::Uebersetzer>(
              modell, s2s::LadeOptionen{.threads = threads, .rechentyp = s2s::Rechentyp::int8})) {
        pruefeVokabular();
    }

    Woerter erzeuge(const U32& quelle, const Woerter& praefix, bool satzendeWeg,
                    std::int32_t anzahl, std::int32_t deckel, bool mindestensZwei) override;

private:
    // The callback's ids are model ids and are decoded through the tokenizer's table: a model
    // converted with another vocabulary would translate into the wrong words without a word
    // of warning.
    void pruefeVokabular() const {
        const auto& modell = m_uebersetzer->zielVokabular();
        const auto& tabelle = m_marian.idTabelle();
        for (std::size_t i = 0; i < modell.size(); ++i) {
            const auto eintrag = tabelle.find(static_cast<std::int32_t>(i));
            if (eintrag != tabelle.end() && eintrag->second == modell[i]) continue;
            std::string text = "Vokabular von Modell und Tokenizer passen nicht zusammen: Id " +
                               std::to_string(i) + " „" + modell[i] + "“ ";
            text += eintrag == tabelle.end() ? "fehlt im Tokenizer" : "≠ „" + eintrag->second + "“";
            throw std::runtime_error(text);
        }
    }

    std::string m_marke;
    bool m_sperre;
    Marian m_marian;
    // released before the tokenizer that its callbacks use
    std::unique_ptr<s2s::Uebersetzer> m_uebersetzer;
};

Woerter Opus::erzeuge(const U32& quelle, const Woerter& praefix, bool satzendeWeg,
                      std::int32_t anzahl, std::int32_t deckel, bool mindestensZwei) {
    const std::string quelltext = m_marke.empty() ? zuUtf8(quelle) : m_marke + " " + zuUtf8(quelle);
    const auto quellTokens = m_marian.tokens(m_marian.quelleIds(quelltext));
    const U32 praefixText = verbinde(praefix);
    std::vector<std::int32_t> praefixIds;
    if (!praefixText.empty()) praefixIds = m_marian.zielIds(zuUtf8(praefixText));
    const auto praefixTokens = m_marian.tokens(praefixIds);
    const std::size_t n = praefixIds.empty() ? 0 : zuU32(m_marian.decode(praefixIds)).size();
    const std::int32_t wiederholung = m_sperre && anzahl == 0 ? maxQuelle(trenne(quelle)) : 0;
    const auto k = static_cast<std::size_t>(std::max(anzahl, 0));

    s2s::Optionen optionen;
    optionen.strahlBreite = 1;
    optionen.maxEingabeLaenge = kMaxEingabe;
    const std::size_t budget =
        k > 0 ? kIdsProWort * k
              : std::min<std::size_t>(static_cast<std::size_t>(std::max(deckel, 0)),
                                      kZugabeGanz + 2 * quellTokens.size());
    optionen.maxLaenge = praefixIds.size() + budget;
    optionen.minLaenge = mindestensZwei ? praefixIds.size() + 2 : 1;

    // The state of this call, shared with the callback on the runtime's worker while we wait.
    bool halt = false;
    std::size_t praefixStelle = 0;
    std::vector<std::int32_t> erzeugt;
    U32 aktuell;
    std::size_t geprueft = 0;
    std::exception_ptr fehler;

    const auto rueckruf = [&](std::size_t, std::uint32_t id) -> bool {
        if (halt) return true;
        try {
            const auto t = static_cast<std::int32_t>(id);
            if (praefixStelle < praefixIds.size() && t == praefixIds[praefixStelle]) {
                ++praefixStelle;
                return false;
            }
            praefixStelle = praefixIds.size();
            erzeugt.push_back(t);
            std::vector<std::int32_t> alle = praefixIds;
            alle.insert(alle.end(), erzeugt.begin(), erzeugt.end());
            const U32 text = zuU32(m_marian.decode(alle));
            aktuell = text.size() > n ? text.substr(n) : U32();

            const bool fortsetzung = !praefix.empty() && !aktuell.empty() && !istLeer(aktuell.front());
            if (k > 0) {
                U32 rest = lstrip(aktuell);
                if (fortsetzung) {
                    // only a plain space ends the continued word here
                    if (enthaelt(rest, U' ')) {
                        const Woerter teile = trenneEinmal(rest);
                        rest = teile.size() > 1 ? teile[1] : U32();
                    } else {
                        rest.clear();
                    }
                }
                if (mitWortzeichen(rest).size() > k || erzeugt.size() > kIdsProWort * k) halt = true;
            } else if (m_sperre) {
                const Woerter neu = mitWortzeichen(ohneFortsetzung(aktuell, !praefix.empty()));
                const std::size_t i = neu.size();
                if (i >= kSchleifeAbWort && i - 1 > geprueft) {
                    geprueft = i - 1;
                    Woerter liste = praefix;
                    liste.insert(liste.end(), neu.begin(), neu.end() - 1);
                    if (schleifeAb(liste, wiederholung, static_cast<std::ptrdiff_t>(praefix.size())) >= 0) {
                        halt = true;
                    }
                }
            }
            return halt;
        } catch (...) {
            fehler = std::current_exception();
            halt = true;
            return true;
        }
    };

    m_uebersetzer->uebersetzeAsync(quellTokens, praefixTokens, optionen, rueckruf).get();
    if (fehler) std::rethrow_exception(fehler);

    Woerter woerter = mitWortzeichen(ohneFortsetzung(aktuell, !praefix.empty()));
    if (k > 0 && woerter.size() > k) woerter.resize(k);
    if (satzendeWeg) {
        for (auto& wort : woerter) wort = rstripZeichen(wort, kSatzende);
    }
    return woerter;
}

}  // namespace

std::unique_ptr<Erzeuger> ladeOpus(const std::string& modell, const std::string& tokenizer,
                                   const std::string& marke, int threads, bool sperre) {
    return std::make_unique<Opus>(modell, tokenizer, marke, threads, sperre);
}

}  // namespace mt
