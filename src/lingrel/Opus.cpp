// The generator on our translation runtime: greedy decoding with the committed words forced as
// the target prefix, watched step by step by a Schrittwache.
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
#include "lingrel/Schrittwache.h"

namespace mt {

namespace {

namespace s2s = tessora::seq2seq;

constexpr std::size_t kMaxEingabe = 1024;
constexpr std::size_t kIdsProWort = 12;  // length budget per wanted word
constexpr std::size_t kZugabeGanz = 10;  // complete continuation: 2 × source tokens + 10

// Ties one tokenizer to one model. The texts go in as tokenizer pieces, the ids that come back are
// decoded by the same tokenizer, and so the constructor refuses a pair whose vocabularies differ.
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
        // Walks the model's ids only: entries the tokenizer has beyond them are accepted, while a
        // missing or different piece throws with the first id concerned.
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
    // The marker is put before the source as a separate word, and it counts towards the source
    // tokens in the length budget below.
    const std::string quelltext = m_marke.empty() ? zuUtf8(quelle) : m_marke + " " + zuUtf8(quelle);
    const auto quellTokens = m_marian.tokens(m_marian.quelleIds(quelltext));
    const U32 praefixText = verbinde(praefix);
    std::vector<std::int32_t> praefixIds;
    if (!praefixText.empty()) praefixIds = m_marian.zielIds(zuUtf8(praefixText));
    const auto praefixTokens = m_marian.tokens(praefixIds);
    // Only a complete continuation with the guard on needs the limit. It is the count of the
    // source's most frequent word, so a phrase may recur as often as the source itself repeats a
    // word.
    const std::int32_t wiederholung = m_sperre && anzahl == 0 ? maxQuelle(trenne(quelle)) : 0;
    const auto k = static_cast<std::size_t>(std::max(anzahl, 0));

    s2s::Optionen optionen;
    optionen.strahlBreite = 1;
    optionen.maxEingabeLaenge = kMaxEingabe;
    // With 3 wanted words the budget is 12 * 3 = 36 ids. Without a count, 20 source tokens and a
    // cap of 256 give min(256, 10 + 40) = 50; a negative cap counts as 0.
    const std::size_t budget =
        k > 0 ? kIdsProWort * k
              : std::min<std::size_t>(static_cast<std::size_t>(std::max(deckel, 0)),
                                      kZugabeGanz + 2 * quellTokens.size());
    // The forced prefix is part of the generated sequence, so its ids are added to both bounds;
    // otherwise a long committed text would use up the budget for new words.
    optionen.maxLaenge = praefixIds.size() + budget;
    optionen.minLaenge = mindestensZwei ? praefixIds.size() + 2 : 1;

    Schrittwache wache([this](const std::vector<std::int32_t>& ids) { return zuU32(m_marian.decode(ids)); },
                       praefixIds, praefix, k, m_sperre, wiederholung);
    // The callback holds a reference to the local wache, so get() must return before this function
    // does. It also makes the results complete before they are read.
    m_uebersetzer
        ->uebersetzeAsync(quellTokens, praefixTokens, optionen,
                          [&wache](std::size_t, std::uint32_t id) { return wache.schritt(id); })
        .get();
    // A step cannot throw through the runtime, so its error is raised here, ahead of the words it
    // may have left incomplete.
    wache.wirfFehler();
    return wache.woerter(satzendeWeg);
}

}  // namespace

std::unique_ptr<Erzeuger> ladeOpus(const std::string& modell, const std::string& tokenizer,
                                   const std::string& marke, int threads, bool sperre) {
    return std::make_unique<Opus>(modell, tokenizer, marke, threads, sperre);
}

}  // namespace mt
