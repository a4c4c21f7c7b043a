#pragma once
// Decides, for the sentence being spoken, when and how much target text is committed: wait-k,
// agreement of consecutive hypotheses, clause-wise or whole-sentence, with the guard cutting
// loops, overlong pieces and unsupported tails and counting what it removed. Committed words
// are never taken back. Thread: main loop only. Generator errors pass through unchanged.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lingrel/Erzeuger.h"
#include "lingrel/Text.h"

namespace mt {

// The end of the next clause after `ab` covered words, or none yet.
std::optional<std::size_t> teilsatzGrenze(const Woerter& quelle, std::size_t ab,
                                          std::int32_t laenge);

class Strategie {
public:
    // Fails for a "wait" or "teilsatz" suffix that is not a whole integer.
    Strategie(std::string modus, Erzeuger& erzeuger, bool sperre, const std::string& ziel);

    // The newly committed words for the stable words of a partial recognition.
    Woerter teil(const Woerter& quelle);
    // The newly committed words that complete the sentence.
    Woerter final(const Woerter& quelle);
    void neuesSegment();
    // Removed words per reason, in the order the reasons first occurred.
    std::vector<std::pair<std::string, std::int32_t>> gesperrt() const;
    // The most target words allowed for n source words.
    std::int64_t grenze(std::size_t n) const;

    // The guard's steps: record a removal (imTeil: from a partial piece, where the largest
    // removal counts; at the final they add up), cut a loop over the whole sentence, check a
    // partial piece, check the final piece.
    void weg(const std::string& grund, std::int64_t anzahl, bool imTeil);
    bool schleifeWeg(const Woerter& quelle, Woerter& stueck, bool imTeil);
    Woerter sperreTeil(const Woerter& quelle, Woerter stueck);
    Woerter sperreFinal(const Woerter& quelle, Woerter stueck);

    const Woerter& festgelegt() const { return m_festgelegt; }
    const std::optional<std::int32_t>& k() const { return m_k; }
    const std::optional<std::int32_t>& teilsatzLaenge() const { return m_teilsatzLaenge; }

private:
    void lege(const Woerter& stueck);

    std::string m_modus;
    Erzeuger& m_erzeuger;
    bool m_sperre;
    double m_faktor;
    std::int32_t m_zugabe;
    std::vector<std::string> m_gruende;
    std::map<std::string, std::int32_t> m_teilWeg;
    std::map<std::string, std::int32_t> m_finalWeg;
    std::optional<std::int32_t> m_k;
    std::optional<std::int32_t> m_teilsatzLaenge;
    std::size_t m_gedeckt = 0;
    Woerter m_festgelegt;
    std::optional<Woerter> m_letzteHypothese;
    std::optional<Woerter> m_letzteQuelle;
};

}  // namespace mt
