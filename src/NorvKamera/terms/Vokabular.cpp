/*
 * Replaces known variants of terms in a text with their set spelling, choosing the rules by
 * language. aus sorts the terms into one group without a language and one per base language, and
 * abgleich compiles each group into a single expression plus a map from comparison form to
 * spelling. anwenden picks exactly one of these groups for a text and hands the text to its
 * Abgleich. passende, eigene and aussprachen read begriffe directly. The rules are derived from
 * begriffe once, so a changed term list needs a new Vokabular.
 */
#include "NorvKamera/terms/Vokabular.h"

#include <algorithm>
#include <set>
#include <utility>

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace tessora {

namespace {

// Sort order of the keys: more characters first, so that at each position the longest key that
// fits wins; equal lengths by code points (UTF-8 byte order is code point order).
struct Schluessel {
    std::size_t zeichen;
    std::string text;

    // The text must take part in the comparison: by length alone, std::set would treat "rust" and
    // "java" as equal and drop one.
    bool operator<(const Schluessel& anderer) const {
        if (zeichen != anderer.zeichen) return zeichen > anderer.zeichen;
        return text < anderer.text;
    }
};

// A key's words, each literal, with any run of white space or hyphens between them. The run is
// possessive: a key's words hold neither, so giving some back could never help the next word
// match, and ICU keeps backtracking state for every greedy loop of the pattern, which made each
// try cost as much as the whole pattern (quadratic in the number of keys).
icu::UnicodeString alternative(const std::string& schluessel) {
    icu::UnicodeString muster;
    for (const icu::UnicodeString& wort : zeichen::woerter(zeichen::unicode(schluessel))) {
        // At least one separator is required: the key "new york" finds "New-York" and "new
        // york", but not "newyork".
        if (!muster.isEmpty()) muster.append(u"[\\s\\-]++");
        muster.append(zeichen::regexLiteral(wort));
    }
    return muster;
}

// Only sprache is reduced here; basis must already be a result of basisSprache.
bool gleicheBasis(const std::string& sprache, const std::string& basis) {
    return Vokabular::basisSprache(sprache) == basis;
}

}  // namespace

// The first non-empty part between hyphens and underscores, in lower case: "de-AT" gives "de",
// "_EN" gives "en". Empty input or separators alone give an empty string.
std::string Vokabular::basisSprache(std::string_view sprache) {
    const std::string klein = zeichen::klein(sprache);
    std::size_t anfang = 0;
    while (anfang <= klein.size()) {
        const std::size_t ende = std::min(klein.find_first_of("-_", anfang), klein.size());
        if (ende > anfang) return klein.substr(anfang, ende - anfang);
        anfang = ende + 1;
    }
    return {};
}

Vokabular::Abgleich Vokabular::abgleich(const std::vector<Begriff>& gruppe) {
    Abgleich abgleich;
    std::set<Schluessel> schluessel;
    for (const Begriff& begriff : gruppe) {
        std::vector<std::string_view> formen(begriff.aliase.begin(), begriff.aliase.end());
        if (!Begriffsschutz::nurGrossFuer(begriff.schreibung)) formen.push_back(begriff.schreibung);
        for (const std::string_view form : formen) {
            std::string vergleich = Begriff::vergleichsform(form);
            // The first term to claim a key keeps it, so the order of the terms decides between
            // duplicates. Within a term the aliases come before the spelling.
            if (vergleich.empty() || abgleich.ziel.contains(vergleich)) continue;
            abgleich.ziel.emplace(vergleich, begriff.schreibung);
            // Counted before the insert below, which moves vergleich away.
            const std::size_t laenge = zeichen::zeichenzahl(vergleich, vergleich.size());
            schluessel.insert({laenge, std::move(vergleich)});
        }
    }
    if (schluessel.empty()) return abgleich;

    // The look-arounds keep matches to whole words. With the keys "new york" and "new", "New
    // Yorker" fails the longer key at the following "e", and the shorter one then matches "New".
    icu::UnicodeString muster(u"(?<![\\p{L}\\p{N}])(?:");
    bool erste = true;
    for (const Schluessel& s : schluessel) {
        if (!erste) muster.append(u'|');
        erste = false;
        muster.append(alternative(s.text));
    }
    muster.append(u")(?![\\p{L}\\p{N}])");
    abgleich.ausdruck = zeichen::musterOhneGross(muster);
    return abgleich;
}

std::string Vokabular::Abgleich::anwenden(const std::string& text) const {
    if (!ausdruck) return text;
    // The matcher refers to this string instead of copying it, so it must stay alive and unchanged
    // until the search ends.
    const icu::UnicodeString eingabe = zeichen::unicode(text);
    UErrorCode status = U_ZERO_ERROR;
    // A fresh matcher per call: matchers are not thread-safe, the pattern is.
    const std::unique_ptr<icu::RegexMatcher> suche(ausdruck->matcher(eingabe, status));
    if (U_FAILURE(status)) return text;

    icu::UnicodeString ergebnis;
    int32_t bisher = 0;
    bool geaendert = false;
    while (suche->find(status) && U_SUCCESS(status)) {
        const int32_t anfang = suche->start(status);
        const int32_t ende = suche->end(status);
        // After an error the replacements made so far stay, and the rest of the text is appended
        // as it was.
        if (U_FAILURE(status)) break;
        const icu::UnicodeString treffer = eingabe.tempSubStringBetween(anfang, ende);
        // ziel is keyed by comparison form, so the match has to be brought into that form before
        // the lookup. A match without an entry is copied unchanged.
        const auto ersatz = ziel.find(Begriff::vergleichsform(zeichen::utf8(treffer)));
        ergebnis.append(eingabe, bisher, anfang - bisher);
        if (ersatz == ziel.end()) {
            ergebnis.append(treffer);
        } else {
            ergebnis.append(zeichen::unicode(ersatz->second));
            geaendert = true;
        }
        bisher = ende;
    }
    if (!geaendert) return text;
    ergebnis.append(eingabe, bisher, eingabe.length() - bisher);
    return zeichen::utf8(ergebnis);
}

Vokabular Vokabular::aus(std::vector<Begriff> begriffe) {
    Vokabular vokabular{.begriffe = std::move(begriffe), .regeln = {}};
    // A language's group: the terms without a language and those of that base language.
    const auto gruppe = [&](const std::optional<std::string>& basis) {
        std::vector<Begriff> terme;
        for (const Begriff& begriff : vokabular.begriffe) {
            if (!begriff.sprache || (basis && gleicheBasis(*begriff.sprache, *basis))) {
                terme.push_back(begriff);
            }
        }
        return terme;
    };
    std::set<std::string> sprachen;
    for (const Begriff& begriff : vokabular.begriffe) {
        if (begriff.sprache) sprachen.insert(basisSprache(*begriff.sprache));
    }
    // This entry is made even without terms, so the fallback in anwenden finds one.
    vokabular.regeln.emplace(std::nullopt, abgleich(gruppe(std::nullopt)));
    for (const std::string& sprache : sprachen) vokabular.regeln.emplace(sprache, abgleich(gruppe(sprache)));
    return vokabular;
}

std::string Vokabular::anwenden(const std::string& text,
                                const std::optional<std::string>& sprache) const {
    if (begriffe.empty() || text.empty()) return text;
    if (sprache) {
        // A language's group already holds the terms without a language, so one pass is enough.
        // "de-CH" uses the rules for "de"; a language with no terms of its own falls through to
        // the general group.
        if (const auto eigen = regeln.find(basisSprache(*sprache)); eigen != regeln.end()) {
            return eigen->second.anwenden(text);
        }
    }
    if (const auto ohne = regeln.find(std::nullopt); ohne != regeln.end()) {
        return ohne->second.anwenden(text);
    }
    return text;
}

std::vector<Begriff> Vokabular::passende(const std::optional<std::string>& sprache) const {
    // Without a language every term is returned, including those bound to one, whereas anwenden
    // then uses only the general group.
    if (!sprache) return begriffe;
    const std::string basis = basisSprache(*sprache);
    std::vector<Begriff> passend;
    for (const Begriff& begriff : begriffe) {
        if (!begriff.sprache || begriff.sprache->empty() || gleicheBasis(*begriff.sprache, basis)) {
            passend.push_back(begriff);
        }
    }
    return passend;
}

std::vector<Begriffsschutz::Eigener> Vokabular::eigene(
    const std::optional<std::string>& sprache) const {
    std::vector<Begriffsschutz::Eigener> eigene;
    for (const Begriff& begriff : passende(sprache)) {
        eigene.push_back({.schreibung = begriff.schreibung,
                          .aliase = begriff.aliase,
                          .nichtUebersetzen = begriff.nichtUebersetzen});
    }
    return eigene;
}

std::map<std::string, std::string> Vokabular::aussprachen(
    const std::optional<std::string>& sprache) const {
    std::map<std::string, std::string> formen;
    for (const Begriff& begriff : passende(sprache)) {
        // For a repeated spelling the first pronunciation stays. Empty ones are kept too:
        // Sprechformen::aus drops them, but lets them suppress a further replacement for the same
        // spelling.
        if (begriff.aussprache) formen.emplace(begriff.schreibung, *begriff.aussprache);
    }
    return formen;
}

// Initialised at run time, so static initialisers in other source files can't count on it being
// ready.
const Vokabular Vokabular::leer = Vokabular::aus({});

}  // namespace tessora
