/*
 * Decides how much of a translation to commit while the source is still growing. teil is called
 * with each longer source and commits by clause, by agreement of two successive hypotheses or at a
 * fixed distance behind the source; final adds the rest. Committed words are only appended and are
 * forced as the prefix of the next generation, so an early mistake stays until neuesSegment. With
 * the guard on, a new piece is trimmed before it is committed, and the words removed are counted
 * by reason.
 */
#include "lingrel/Strategie.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "lingrel/Schnitte.h"

namespace mt {

namespace {

constexpr std::int32_t kDeckel = 256;
constexpr std::int32_t kDeckelHypothese = 24;  // agreement hypotheses are only compared
constexpr std::int32_t kTeilsatzStandard = 9;
constexpr std::size_t kTeilsatzMindestens = 4;

// A whole base-10 integer, blanks and a sign allowed before it; the conversion's own error
// when it does not begin with one.
std::int32_t ganzeZahl(const std::string& rest) {
    std::size_t gelesen = 0;
    const int zahl = std::stoi(rest, &gelesen);
    if (gelesen != rest.size()) {
        throw std::runtime_error("ValueError: invalid literal for int(): '" + rest + "'");
    }
    return zahl;
}

}  // namespace

std::optional<std::size_t> teilsatzGrenze(const Woerter& quelle, std::size_t ab,
                                          std::int32_t laenge) {
    const std::size_t n = quelle.size();
    // Searches from the end for the latest boundary that leaves at least four new words. With ab 0
    // and a comma after word 5 of 7 the answer is 5; without a boundary nothing is returned until
    // the length limit, 9 by default, is reached.
    for (std::size_t i = n; i >= ab + kTeilsatzMindestens && i >= 1; --i) {
        const U32& wort = quelle[i - 1];
        if (!wort.empty() && enthaelt(kGrenzeZeichen, wort.back())) return i;
    }
    if (static_cast<std::int64_t>(n) >= static_cast<std::int64_t>(ab) + laenge) return n;
    return std::nullopt;
}

Strategie::Strategie(std::string modus, Erzeuger& erzeuger, bool sperre, const std::string& ziel)
    : m_modus(std::move(modus)), m_erzeuger(erzeuger), m_sperre(sperre) {
    std::tie(m_faktor, m_zugabe) = sperreFaktor(ziel);
    // "wait4" sets m_k to 4, "teilsatz" takes the default length and "teilsatz12" sets 12. Other
    // names set neither value, and apart from "ganz" they lead to the agreement branch in teil.
    if (m_modus.size() >= 4 && m_modus.starts_with("wait")) {
        m_k = ganzeZahl(m_modus.substr(4));
    } else if (m_modus.size() >= 8 && m_modus.starts_with("teilsatz")) {
        const std::string rest = m_modus.substr(8);
        m_teilsatzLaenge = rest.empty() ? kTeilsatzStandard : ganzeZahl(rest);
    }
    neuesSegment();
}

void Strategie::neuesSegment() {
    m_festgelegt.clear();
    m_gruende.clear();
    m_teilWeg.clear();
    m_finalWeg.clear();
    m_letzteHypothese.reset();
    m_letzteQuelle.reset();
    m_gedeckt = 0;
}

std::int64_t Strategie::grenze(std::size_t n) const {
    // For 10 source words, factor 1.2 and allowance 3 the limit is 12 + 3 = 15 target words.
    return static_cast<std::int64_t>(std::ceil(m_faktor * static_cast<double>(n))) + m_zugabe;
}

std::vector<std::pair<std::string, std::int32_t>> Strategie::gesperrt() const {
    std::vector<std::pair<std::string, std::int32_t>> liste;
    for (const auto& grund : m_gruende) {
        const auto teil = m_teilWeg.find(grund);
        const auto final = m_finalWeg.find(grund);
        liste.emplace_back(grund, (teil == m_teilWeg.end() ? 0 : teil->second) +
                                      (final == m_finalWeg.end() ? 0 : final->second));
    }
    return liste;
}

void Strategie::lege(const Woerter& stueck) {
    m_festgelegt.insert(m_festgelegt.end(), stueck.begin(), stueck.end());
}

Woerter Strategie::teil(const Woerter& quelle) {
    const std::size_t n = quelle.size();
    if (m_modus == "ganz" || n == 0) return {};

    if (m_teilsatzLaenge) {
        const auto b = teilsatzGrenze(quelle, m_gedeckt, *m_teilsatzLaenge);
        if (!b) return {};
        const Woerter satzteil(quelle.begin(), quelle.begin() + static_cast<std::ptrdiff_t>(*b));
        Woerter stueck =
            m_erzeuger.erzeuge(verbinde(satzteil), m_festgelegt, true, 0, kDeckel, false);
        if (m_sperre) stueck = sperreTeil(satzteil, std::move(stueck));
        lege(stueck);
        // Advances even when the piece came back empty, so the same clause is not translated
        // again.
        m_gedeckt = *b;
        return stueck;
    }

    if (!m_k || *m_k == 0) {
        // An unchanged source would yield a hypothesis that merely agrees with itself and would
        // commit everything at once.
        if (m_letzteQuelle && *m_letzteQuelle == quelle) return {};
        m_letzteQuelle = quelle;
        Woerter hypothese = m_festgelegt;
        const Woerter weiter =
            m_erzeuger.erzeuge(verbinde(quelle), m_festgelegt, true, 0, kDeckelHypothese, false);
        hypothese.insert(hypothese.end(), weiter.begin(), weiter.end());
        Woerter stueck;
        if (m_letzteHypothese && !m_letzteHypothese->empty()) {
            // Both ranges are bounded, so a shorter hypothesis ends the comparison. With 2 words
            // committed and the first 5 equal to the previous hypothesis, words 3 to 5 are
            // committed.
            const auto gleich = std::mismatch(m_letzteHypothese->begin(), m_letzteHypothese->end(),
                                              hypothese.begin(), hypothese.end());
            const auto i = static_cast<std::size_t>(gleich.second - hypothese.begin());
            if (i > m_festgelegt.size()) {
                stueck.assign(hypothese.begin() + static_cast<std::ptrdiff_t>(m_festgelegt.size()),
                              hypothese.begin() + static_cast<std::ptrdiff_t>(i));
                if (m_sperre) {
                    stueck = sperreTeil(quelle, std::move(stueck));
                    if (!stueck.empty()) m_gedeckt = n;
                }
                lege(stueck);
            }
        }
        // Stored after the comparison and even when nothing was agreed, since the next call needs
        // this hypothesis to compare with.
        m_letzteHypothese = std::move(hypothese);
        return stueck;
    }

    const auto fest = static_cast<std::int64_t>(m_festgelegt.size());
    // Signed arithmetic, because n - k may be negative. With n = 10, k = 4 and 5 words committed,
    // 10 - 4 + 1 - 5 = 2 new words are wanted; past this check the count is at least 1.
    if (static_cast<std::int64_t>(n) - *m_k < fest) return {};
    const auto gewollt = static_cast<std::int32_t>(static_cast<std::int64_t>(n) - *m_k + 1 - fest);
    Woerter stueck =
        m_erzeuger.erzeuge(verbinde(quelle), m_festgelegt, true, gewollt, kDeckel, true);
    if (m_sperre) {
        stueck = sperreTeil(quelle, std::move(stueck));
        if (!stueck.empty()) m_gedeckt = n;
    }
    lege(stueck);
    return stueck;
}

Woerter Strategie::final(const Woerter& quelle) {
    Woerter stueck;
    if (!quelle.empty()) {
        // Unlike the calls in teil, this one keeps sentence-end characters, as the sentence is now
        // complete.
        stueck = m_erzeuger.erzeuge(verbinde(quelle), m_festgelegt, false, 0, kDeckel, false);
        if (m_sperre && !stueck.empty()) stueck = sperreFinal(quelle, std::move(stueck));
    }
    lege(stueck);
    return stueck;
}

void Strategie::weg(const std::string& grund, std::int64_t anzahl, bool imTeil) {
    if (anzahl < 1) return;
    if (std::find(m_gruende.begin(), m_gruende.end(), grund) == m_gruende.end()) {
        m_gruende.push_back(grund);
    }
    const auto zahl = static_cast<std::int32_t>(anzahl);
    if (imTeil) {
        // Words cut from a partial are not committed, so the next partial may produce and lose
        // them again. The maximum counts such a tail once: cuts of 3, 5 and 4 give 5. Cuts in
        // final are added up.
        auto& alt = m_teilWeg[grund];
        alt = std::max(alt, zahl);
    } else {
        m_finalWeg[grund] += zahl;
    }
}

bool Strategie::schleifeWeg(const Woerter& quelle, Woerter& stueck, bool imTeil) {
    Woerter alle = m_festgelegt;
    alle.insert(alle.end(), stueck.begin(), stueck.end());
    const auto fest = static_cast<std::ptrdiff_t>(m_festgelegt.size());
    // Passing the committed length as `ab` keeps the cut at or behind it, so the subtraction below
    // cannot go negative and committed words are untouched.
    const std::ptrdiff_t schnitt = schleifeAb(alle, maxQuelle(quelle), fest);
    if (schnitt < 0) return false;
    weg("schleife", static_cast<std::ptrdiff_t>(alle.size()) - schnitt, imTeil);
    stueck.resize(static_cast<std::size_t>(schnitt - fest));
    return true;
}

Woerter Strategie::sperreTeil(const Woerter& quelle, Woerter stueck) {
    // The loop goes first, so that repeated words do not use up the length limit applied next.
    schleifeWeg(quelle, stueck, true);
    // The limit covers the whole target: of 15 words with 12 committed, 3 remain. At zero or less
    // bisGrenze returns an empty list and nothing new is committed.
    const std::int64_t grenzeHier =
        grenze(quelle.size()) - static_cast<std::int64_t>(m_festgelegt.size());
    if (static_cast<std::int64_t>(stueck.size()) > grenzeHier) {
        Woerter behalten = bisGrenze(stueck, grenzeHier);
        weg("deckel", static_cast<std::int64_t>(stueck.size() - behalten.size()), true);
        stueck = std::move(behalten);
    }
    return stueck;
}

Woerter Strategie::sperreFinal(const Woerter& quelle, Woerter stueck) {
    const bool geschnitten = schleifeWeg(quelle, stueck, false);
    // Without committed words the piece was already generated freely, so a second translation
    // would give no independent comparison.
    if (m_festgelegt.empty() || stueck.empty()) return stueck;
    const auto gesamt = static_cast<std::int64_t>(m_festgelegt.size() + stueck.size());
    // The extra generation runs only on a sign of trouble: a loop was cut, the source is now
    // shorter than the part already covered, or the target exceeds its limit.
    if (geschnitten || m_gedeckt > quelle.size() || gesamt > grenze(quelle.size())) {
        Woerter frisch = m_erzeuger.erzeuge(verbinde(quelle), {}, false, 0, kDeckel, false);
        const std::ptrdiff_t r = schleifeAb(frisch, maxQuelle(quelle), 0);
        // A loop in the fresh translation is removed first; its repeats would otherwise raise the
        // allowances in anhangAb and protect the same repeats in the piece.
        if (r >= 0) frisch.resize(static_cast<std::size_t>(r));
        const std::ptrdiff_t d = anhangAb(m_festgelegt, stueck, frisch, quelle);
        if (d >= 0) {
            weg("anhang", static_cast<std::int64_t>(stueck.size()) - d, false);
            stueck.resize(static_cast<std::size_t>(d));
        }
    }
    return stueck;
}

}  // namespace mt
