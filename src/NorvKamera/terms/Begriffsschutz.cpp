/*
 * Looks up terms in recognised words by normalised keys and rewrites what it finds. teile cuts a
 * word into trimmed lower-case pieces, schluessel joins a text's pieces with blanks, and treffer
 * looks up such joined pieces, so index keys must be built by schluessel. schuetze turns each
 * match into the entry's spelling or a numbered mark, and schuetzeText wraps it for plain text.
 * The marks belong to the call that made them, since numbering starts at 1 each time;
 * stelleWiederHer needs that same map. fehlende counts the matches that a text no longer contains.
 */
#include "NorvKamera/terms/Begriffsschutz.h"

#include <algorithm>
#include <optional>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "NorvKamera/interpreter/WortListe.h"
#include "NorvKamera/terms/Woerterbuch.h"

namespace tessora {

namespace {

using zeichen::unicode;
using zeichen::utf8;

// Whether `schluessel` stands at `i` of `wort` as a token of its own: no letter or number right
// before it, no number right after it. Endings and punctuation glued to it do not matter.
bool alleinStehend(const icu::UnicodeString& wort, std::int32_t i, std::int32_t laenge) {
    if (i > 0) {
        // moveIndex32 steps back a whole code point, so a letter stored as a surrogate pair is
        // read complete and not as its second half.
        const UChar32 davor = wort.char32At(wort.moveIndex32(i, -1));
        if (zeichen::istBuchstabe(davor) || zeichen::istZahl(davor)) return false;
    }
    return i + laenge >= wort.length() || !zeichen::istZahl(wort.char32At(i + laenge));
}

// Every standalone occurrence of `schluessel` in `wort`, ignoring case, replaced by `wert`.
bool ersetzeOhneGross(icu::UnicodeString& wort, const icu::UnicodeString& schluessel,
                      const icu::UnicodeString& wert) {
    const std::int32_t laenge = schluessel.length();
    // An empty key would match at every position and the loop would insert the value without end.
    if (laenge == 0) return false;
    bool geaendert = false;
    std::int32_t i = 0;
    while (i + laenge <= wort.length()) {
        if (wort.caseCompare(i, laenge, schluessel, U_FOLD_CASE_DEFAULT) == 0 &&
            alleinStehend(wort, i, laenge)) {
            wort.replace(i, laenge, wert);
            // Continues behind the inserted value: a value that contains the key itself would
            // otherwise be replaced again and again. With an empty value the text shrinks instead,
            // so the loop still ends.
            i += wert.length();
            geaendert = true;
        } else {
            ++i;
        }
    }
    return geaendert;
}

// The satzzeichen at the start (or the end) of a word, up to the first other character.
std::string fuehrendeSatzzeichen(std::string_view wort) {
    const icu::UnicodeString text = unicode(wort);
    std::int32_t ende = 0;
    while (ende < text.length() && zeichen::istSatzzeichen(text.char32At(ende))) {
        ende = text.moveIndex32(ende, 1);
    }
    return utf8(icu::UnicodeString(text, 0, ende));
}

std::string folgendeSatzzeichen(std::string_view wort) {
    const icu::UnicodeString text = unicode(wort);
    std::int32_t anfang = text.length();
    while (anfang > 0) {
        // `anfang` points behind the last character still in question, so the step back comes
        // before the test; it lands on the start of a surrogate pair, never inside one.
        const std::int32_t vorher = text.moveIndex32(anfang, -1);
        if (!zeichen::istSatzzeichen(text.char32At(vorher))) break;
        anfang = vorher;
    }
    return utf8(icu::UnicodeString(text, anfang, text.length() - anfang));
}

// A capitalised word that may carry a capitals-only entry: not the first word, not right after
// a sentence end, and (for a known name) not a frequent word.
bool grossGeschrieben(const std::vector<std::string>& woerter, std::size_t b,
                      Begriffsschutz::Herkunft herkunft, const Woerterbuch* woerterbuch) {
    // Trimmed first, so an opening quotation mark does not hide the capital behind it. The test
    // for b == 0 below also guards the access to the word before.
    const icu::UnicodeString kern = zeichen::ohneSatzzeichen(unicode(woerter[b]));
    if (kern.isEmpty() || !zeichen::istGross(kern.char32At(0)) || b == 0) return false;
    const std::vector<icu::UnicodeString> davor = zeichen::zeichenVon(unicode(woerter[b - 1]));
    if (!davor.empty()) {
        const UChar32 letztes = davor.back().char32At(0);
        if (letztes == u'.' || letztes == u'?' || letztes == u'!' || letztes == 0x2026) return false;
    }
    // The user's own terms skip the frequent-word test, and without a list every known name passes
    // it.
    return herkunft != Begriffsschutz::Herkunft::oeffentlich || !woerterbuch ||
           !woerterbuch->enthaelt(woerter[b]);
}

// The smaller of two optional confidences; a missing one does not count.
std::optional<double> kleinere(const std::optional<double>& a, const std::optional<double>& b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

}  // namespace

const Begriffsschutz& Begriffsschutz::leer() {
    static const Begriffsschutz leer;
    return leer;
}

std::vector<Begriffsschutz::Treffer> Begriffsschutz::treffer(
    const std::vector<std::string>& woerter, const std::map<std::string, Eintrag>& index,
    std::int64_t laengste, const Woerterbuch* woerterbuch) {
    std::vector<Treffer> result;
    if (index.empty() || woerter.empty() || laengste <= 0) return result;
    // Every piece with its word, and every word's first piece (for a word without pieces the
    // next word's), so candidates are made of pieces and words without pieces lie inside them.
    std::vector<std::string> stuecke;
    // Example: "die", "Blau-Werk", "AG" give the pieces die, blau, werk, ag with wortDes 0, 1, 1,
    // 2 and erstesStueck 0, 1, 3. From word 1 with laengste 3 the candidates are "blau werk ag",
    // then "blau werk"; "blau" alone is passed over because it ends inside its word.
    std::vector<std::size_t> wortDes;
    std::vector<std::size_t> erstesStueck(woerter.size());
    for (std::size_t w = 0; w < woerter.size(); ++w) {
        erstesStueck[w] = stuecke.size();
        for (std::string& stueck : teile(woerter[w])) {
            stuecke.push_back(std::move(stueck));
            wortDes.push_back(w);
        }
    }
    std::size_t b = 0;
    std::string kandidat;
    while (b < woerter.size()) {
        const std::size_t d = erstesStueck[b];
        // A word without pieces holds the next word's first piece, or the end of the list if none
        // follows, so no match can begin at it.
        if (d >= stuecke.size() || wortDes[d] != b) {
            ++b;
            continue;
        }
        // The guard at the top has ruled out a laengste of zero or less, so the cast to unsigned
        // keeps its value. Keys longer than laengste do not exist, which bounds the lookups at
        // each start.
        const std::size_t laenge =
            std::min<std::size_t>(stuecke.size() - d, static_cast<std::uint64_t>(laengste));
        bool gefunden = false;
        for (std::size_t n = laenge; n >= 1 && !gefunden; --n) {
            const std::size_t letztes = d + n - 1;
            // A candidate ends where a word ends.
            if (letztes + 1 < stuecke.size() && wortDes[letztes + 1] == wortDes[letztes]) continue;
            kandidat.clear();
            for (std::size_t i = d; i <= letztes; ++i) {
                if (i > d) kandidat += ' ';
                kandidat += stuecke[i];
            }
            const auto eintrag = index.find(kandidat);
            if (eintrag == index.end()) continue;
            const std::size_t f = wortDes[letztes] + 1;
            // A refused entry does not end the search: the loop goes on with fewer pieces, so a
            // shorter key at the same start can still match.
            if (eintrag->second.nurGross &&
                (f != b + 1 ||
                 !grossGeschrieben(woerter, b, eintrag->second.herkunft, woerterbuch))) {
                continue;
            }
            result.push_back({static_cast<std::int64_t>(b), static_cast<std::int64_t>(f),
                              eintrag->second});
            // The next search starts behind the match, which keeps the matches ordered and free of
            // overlap; schuetze depends on both when it copies the words between them.
            b = f;
            gefunden = true;
        }
        if (!gefunden) ++b;
    }
    return result;
}

Begriffsschutz::Geschuetzt Begriffsschutz::schuetze(
    const std::vector<ErkanntesWort>& woerter) const {
    if (art == Art::aus) return {woerter, {}, {}};
    std::vector<std::string> texte;
    texte.reserve(woerter.size());
    for (const ErkanntesWort& wort : woerter) texte.push_back(wort.w);
    std::vector<Treffer> gefunden = treffer(texte, index, laengste, woerterbuch.get());
    if (gefunden.empty()) return {woerter, {}, {}};

    Geschuetzt result;
    // First input word not yet copied to the result. Each match first copies the words from here
    // to its start, then moves this to its end.
    std::size_t bisher = 0;
    for (const Treffer& t : gefunden) {
        const auto von = static_cast<std::size_t>(t.von);
        const auto bis = static_cast<std::size_t>(t.bis);
        result.woerter.insert(result.woerter.end(), woerter.begin() + static_cast<std::ptrdiff_t>(bisher),
                              woerter.begin() + static_cast<std::ptrdiff_t>(von));
        bisher = bis;
        const std::string vorne = fuehrendeSatzzeichen(woerter[von].w);
        const std::string hinten = folgendeSatzzeichen(woerter[bis - 1].w);
        const auto einWort = [&](std::string text) {
            ErkanntesWort wort{std::move(text), woerter[von].a, woerter[bis - 1].e,
                               woerter[bis - 1].eu, {}};
            // The merged word starts without a confidence and takes the smallest one present: 0.9,
            // none, 0.6 give 0.6, and a match whose words all lack one stays without.
            for (std::size_t i = von; i < bis; ++i) wort.s = kleinere(wort.s, woerter[i].s);
            result.woerter.push_back(std::move(wort));
        };
        if (art == Art::platzhalter && t.eintrag.schuetzen) {
            // Every match gets its own number, even when the same term occurs twice, so emplace
            // never meets an existing key.
            const std::string marke = "XQ" + std::to_string(result.marken.size() + 1);
            result.marken.emplace(marke, t.eintrag.ziel);
            einWort(vorne + marke + hinten);
            continue;
        }
        const std::vector<std::string> teileDerSchreibung = woerterAus(t.eintrag.schreibung);
        // Word counts differ when the spelling joins or separates what was heard: "blau werk" with
        // the spelling "Blau-Werk" is two words against one. The words cannot be paired then, so
        // the match becomes a single word.
        if (teileDerSchreibung.size() != bis - von) {
            einWort(vorne + t.eintrag.schreibung + hinten);
            continue;
        }
        for (std::size_t i = von; i < bis; ++i) {
            ErkanntesWort wort = woerter[i];
            // Only the text changes; the rest of each recognised word is kept. Punctuation
            // survives at the outer edges of the match alone: "blau, werk!" becomes "Blau" and
            // "Werk!".
            wort.w = teileDerSchreibung[i - von];
            if (i == von) wort.w.insert(0, vorne);
            if (i + 1 == bis) wort.w += hinten;
            result.woerter.push_back(std::move(wort));
        }
    }
    result.woerter.insert(result.woerter.end(), woerter.begin() + static_cast<std::ptrdiff_t>(bisher),
                          woerter.end());
    result.treffer = std::move(gefunden);
    return result;
}

std::pair<std::string, Begriffsschutz::Marken> Begriffsschutz::schuetzeText(
    const std::string& text) const {
    // Returning early hands the text back exactly as it came, without splitting and joining it.
    if (art == Art::aus || index.empty()) return {text, {}};
    std::vector<ErkanntesWort> woerter;
    for (std::string& teil : woerterAus(text)) {
        // The position is only a filler for the numeric fields; nothing but the text is read back
        // from the result below.
        const auto i = static_cast<double>(woerter.size());
        woerter.push_back({std::move(teil), i, i, 0, {}});
    }
    Geschuetzt geschuetzt = schuetze(woerter);
    std::vector<std::string> texte;
    texte.reserve(geschuetzt.woerter.size());
    for (ErkanntesWort& wort : geschuetzt.woerter) texte.push_back(std::move(wort.w));
    return {verbundeneWoerter(texte), std::move(geschuetzt.marken)};
}

bool Begriffsschutz::nurGrossFuer(std::string_view schreibung) {
    if (schreibung.find(' ') != std::string_view::npos) return false;
    const std::vector<icu::UnicodeString> alle = zeichen::zeichenVon(unicode(schreibung));
    std::size_t buchstaben = 0;
    // The abbreviation test looks at letters only and comes first, so "B2B" with two capital
    // letters gives true before the digit is considered. "Anna" passes all later tests and gives
    // true as well, while "Anna7" fails at the digit.
    bool alleBuchstabenGross = true;
    for (const icu::UnicodeString& z : alle) {
        if (!zeichen::istBuchstabe(z.char32At(0))) continue;
        ++buchstaben;
        alleBuchstabenGross = alleBuchstabenGross && zeichen::alleGross(z);
    }
    // Abbreviations: EU and UNO need capitals, NASA is distinct enough without.
    if (buchstaben > 0 && alleBuchstabenGross) return buchstaben <= 3;
    for (const icu::UnicodeString& z : alle) {
        const UChar32 c = z.char32At(0);
        if (zeichen::istZahl(c) || (!zeichen::istBuchstabe(c) && !zeichen::istLeerraum(c))) {
            return false;
        }
    }
    // A capital inside the word (iPhone, McKinsey) is a brand's own spelling.
    for (std::size_t i = 1; i < alle.size(); ++i) {
        if (zeichen::istGross(alle[i].char32At(0))) return false;
    }
    return true;
}

std::vector<std::string> Begriffsschutz::teile(std::string_view wort) {
    const icu::UnicodeString klein = zeichen::klein(zeichen::ohneSatzzeichen(unicode(wort)));
    std::vector<std::string> result;
    std::int32_t start = 0;
    // The condition includes the length itself, so an empty word runs once and adds nothing. Empty
    // pieces, as from a doubled "-", are dropped, and after the last piece `start` is one past the
    // length, which ends the loop.
    while (start <= klein.length()) {
        std::int32_t ende = klein.indexOf(static_cast<UChar>(u'-'), start);
        if (ende < 0) ende = klein.length();
        const icu::UnicodeString stueck =
            zeichen::ohneSatzzeichen(icu::UnicodeString(klein, start, ende - start));
        if (!stueck.isEmpty()) result.push_back(utf8(stueck));
        start = ende + 1;
    }
    return result;
}

// "Blau-Werk", "blau werk" and "Blau Werk!" all give "blau werk", so one index entry covers every
// such form.
std::string Begriffsschutz::schluessel(std::string_view text) {
    std::string result;
    for (const icu::UnicodeString& wort : zeichen::woerter(unicode(text))) {
        for (const std::string& stueck : teile(utf8(wort))) {
            if (!result.empty()) result += ' ';
            result += stueck;
        }
    }
    return result;
}

std::vector<std::string> Begriffsschutz::stelleWiederHer(const std::vector<std::string>& woerter,
                                                         const Marken& marken) {
    if (marken.empty()) return woerter;
    struct Schluessel {
        icu::UnicodeString text;
        icu::UnicodeString wert;
        std::int32_t zeichen = 0;
        std::string roh;
    };
    std::vector<Schluessel> reihe;
    for (const auto& [schluessel, wert] : marken) {
        icu::UnicodeString text = unicode(schluessel);
        const std::int32_t laenge = text.countChar32();
        reihe.push_back({std::move(text), unicode(wert), laenge, schluessel});
    }
    // Longer keys first, so XQ12 is replaced before XQ1 could take its first three letters.
    std::sort(reihe.begin(), reihe.end(), [](const Schluessel& a, const Schluessel& b) {
        if (a.zeichen != b.zeichen) return a.zeichen > b.zeichen;
        // Keys are unique in the map, so this settles ties of equal length and makes the order
        // fully determined.
        return a.roh > b.roh;
    });
    std::vector<std::string> result;
    for (const std::string& wort : woerter) {
        icu::UnicodeString text = unicode(wort);
        bool geaendert = false;
        for (const Schluessel& schluessel : reihe) {
            // The call stands left of ||, so it runs for every key even after an earlier one has
            // changed the word.
            geaendert = ersetzeOhneGross(text, schluessel.text, schluessel.wert) || geaendert;
        }
        if (!geaendert) {
            result.push_back(wort);
            continue;
        }
        // A value of several words, such as "Blau Werk" for one placeholder, becomes several words
        // here, so the result may be longer than the input.
        for (std::string& teil : woerterAus(utf8(text))) result.push_back(std::move(teil));
    }
    return result;
}

std::int64_t Begriffsschutz::fehlende(const std::vector<Treffer>& treffer, std::string_view text) {
    const std::string uebersetzt = schluessel(text);
    return std::count_if(treffer.begin(), treffer.end(), [&](const Treffer& t) {
        // This is a plain substring search on the keys, so an inflected "Annas" still counts as
        // containing "Anna". A match is missing only if both spellings are absent.
        return uebersetzt.find(schluessel(t.eintrag.schreibung)) == std::string::npos &&
               uebersetzt.find(schluessel(t.eintrag.ziel)) == std::string::npos;
    });
}

}  // namespace tessora
