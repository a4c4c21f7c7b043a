/*
 * Judges translated words by normalised forms instead of their spelling. schluessel gives the form
 * for exact comparison, and stamm shortens it so that inflected forms can match. On these rest the
 * search for a returning phrase, the cut at a clause boundary and the test for a tail that a fresh
 * translation does not bear out. The functions return positions or shortened copies and leave
 * their arguments unchanged.
 */
#include "lingrel/Schnitte.h"

#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>
#include <vector>

namespace mt {

const U32 kSatzende = U".!?\u2026";
const U32 kGrenzeZeichen = U",;:\u2013\u2014.!?\u2026";

namespace {

bool istZiffer(char32_t c) { return c >= U'0' && c <= U'9'; }

bool endetMitGrenze(const U32& wort) {
    return !wort.empty() && enthaelt(kGrenzeZeichen, wort.back());
}

}  // namespace

char32_t klein(char32_t c) {
    if (c >= 0x41 && c <= 0x5A) return c + 32;
    // U+00D7, the multiplication sign, sits among the capitals and has no lower case.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    // In Latin Extended-A a capital comes directly before its small letter, but the capitals are
    // even in some stretches and odd in others: U+0100 goes to U+0101, U+0139 to U+013A.
    if (c % 2 == 0 && ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177))) return c + 1;
    if (c % 2 == 1 && ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))) return c + 1;
    if (c == 0x218 || c == 0x21A) return c + 1;
    return c;
}

U32 schluessel(std::u32string_view wort) {
    U32 key;
    for (const char32_t c : wort) {
        if (istWort(c)) key += klein(c);
    }
    return key;
}

U32 stamm(std::u32string_view wort, std::size_t n) {
    U32 key = schluessel(wort);
    if (key.empty()) return key;
    // Numbers are tested before the length rule, so "12" keeps a stem although it is short, and a
    // long number is never shortened to match another.
    if (std::all_of(key.begin(), key.end(), istZiffer)) return key;
    if (key.size() < 4) return {};
    key.resize(std::min(key.size(), n));
    return key;
}

std::int32_t maxQuelle(const Woerter& woerter) {
    std::unordered_map<U32, std::int32_t> anzahl;
    std::int32_t hoechste = 0;
    // "sehr sehr gut" gives 2, an empty list 0.
    for (const auto& wort : woerter) hoechste = std::max(hoechste, ++anzahl[schluessel(wort)]);
    return hoechste;
}

// Words before `ab` count as evidence but are never cut. For a b c a b c a b c with grenze 1 and
// ab 0, the group is found at 0, 3 and 6; the third find triggers, and the result 3 keeps the
// first phrase.
std::ptrdiff_t schleifeAb(const Woerter& woerter, std::int32_t grenze, std::ptrdiff_t ab) {
    const auto n = static_cast<std::ptrdiff_t>(woerter.size());
    if (n < 3) return -1;
    std::vector<U32> keys;
    keys.reserve(woerter.size());
    for (const auto& wort : woerter) keys.push_back(schluessel(wort));
    std::map<std::array<U32, 3>, std::vector<std::ptrdiff_t>> stellen;
    for (std::ptrdiff_t p = 0; p + 3 <= n; ++p) {
        auto& liste = stellen[{keys[p], keys[p + 1], keys[p + 2]}];
        if (!liste.empty() && p < liste.back() + 3) continue;  // overlaps the previous one
        // Nine or more positions since the last find is no longer a loop, so counting starts
        // afresh from here.
        if (!liste.empty() && p - liste.back() >= 9) liste.clear();
        liste.push_back(p);
        const auto eintraege = static_cast<std::ptrdiff_t>(liste.size());
        if (eintraege >= 3 && eintraege > grenze && p + 2 >= ab) {
            std::ptrdiff_t schnitt = ab;
            // The search skips the first entry, since that occurrence is the one worth keeping. If
            // no later one starts at or after `ab`, the cut falls on `ab` itself.
            const auto spaeter = std::find_if(liste.begin() + 1, liste.end(),
                                              [ab](std::ptrdiff_t stelle) { return stelle >= ab; });
            if (spaeter != liste.end()) schnitt = *spaeter;
            return schnitt < n ? schnitt : -1;
        }
    }
    return -1;
}

U32 kurzerName(std::u32string_view wort, bool erstes) {
    if (!stamm(wort, 4).empty()) return {};
    U32 key = schluessel(wort);
    if (key.empty()) return {};
    // A capital at the start of a sentence proves nothing, so the first letter of the first word
    // is exempt: "Er" gives nothing there, but "EU" still gives "eu" through its second capital.
    bool ausgenommen = erstes;
    for (const char32_t c : wort) {
        if (!istWort(c)) continue;
        const bool frei = ausgenommen;
        ausgenommen = false;
        if (istZiffer(c)) return key;
        if (klein(c) == c || frei) continue;
        return key;  // a capital letter
    }
    return {};
}

Woerter bisGrenze(const Woerter& woerter, std::ptrdiff_t grenze) {
    const std::ptrdiff_t m = std::min(static_cast<std::ptrdiff_t>(woerter.size()), grenze);
    if (m < 1) return {};
    std::ptrdiff_t laenge = m;
    // Only the last boundary within the limit is considered. With m = 10, one after word 6 cuts
    // there (12 >= 10), while one after word 4 would lose too much and all 10 words stay.
    for (std::ptrdiff_t i = m; i >= 1; --i) {
        if (endetMitGrenze(woerter[i - 1])) {
            if (2 * i >= m) laenge = i;
            break;
        }
    }
    return Woerter(woerter.begin(), woerter.begin() + laenge);
}

std::ptrdiff_t anhangAb(const Woerter& festgelegt, const Woerter& stueck, const Woerter& frisch,
                        const Woerter& quelle) {
    if (frisch.empty()) return -1;
    std::vector<U32> stamm5;
    for (const auto& wort : frisch) {
        if (U32 s = stamm(wort, 5); !s.empty()) stamm5.push_back(std::move(s));
    }
    if (stamm5.empty()) return -1;
    // The last two stems of the fresh translation, or the only one, mark where its content ends.
    // They must occur in this order in the sentence, though not side by side; if not, the two
    // texts are too different to justify a cut.
    const std::vector<U32> anker(stamm5.end() - std::min<std::size_t>(2, stamm5.size()),
                                 stamm5.end());

    Woerter satz = festgelegt;
    satz.insert(satz.end(), stueck.begin(), stueck.end());
    const auto c = static_cast<std::ptrdiff_t>(festgelegt.size());

    std::ptrdiff_t j = -1;
    std::size_t a = 0;
    for (std::size_t stelle = 0; stelle < satz.size(); ++stelle) {
        if (stamm(satz[stelle], 5) == anker[a] && ++a == anker.size()) {
            j = static_cast<std::ptrdiff_t>(stelle);
            break;
        }
    }
    if (j < 0) return -1;

    std::unordered_map<U32, std::ptrdiff_t> inFrisch, inQuelle, namen;
    for (const auto& wort : frisch) {
        if (U32 s = stamm(wort, 4); !s.empty()) ++inFrisch[s];
    }
    for (std::size_t i = 0; i < quelle.size(); ++i) {
        if (U32 s = stamm(quelle[i], 4); !s.empty()) ++inQuelle[s];
        if (U32 name = kurzerName(quelle[i], i == 0); !name.empty()) ++namen[name];
    }
    // A stem may occur as often as in the fresh translation or in the source, whichever has more;
    // the source covers words taken over unchanged.
    const auto erlaubt = [&](const U32& s) {
        const auto f = inFrisch.find(s);
        const auto q = inQuelle.find(s);
        return std::max(f == inFrisch.end() ? 0 : f->second, q == inQuelle.end() ? 0 : q->second);
    };

    std::unordered_map<U32, std::ptrdiff_t> gesehenStamm, gesehenName;
    // Ends as the last position whose word is still within its allowance. Words with neither a
    // stem nor a known short name do not move it.
    std::ptrdiff_t o = -1;
    for (std::size_t m = 0; m < satz.size(); ++m) {
        if (U32 s = stamm(satz[m], 4); !s.empty()) {
            const std::ptrdiff_t frueher = gesehenStamm[s]++;
            if (frueher < erlaubt(s)) o = static_cast<std::ptrdiff_t>(m);
        } else if (U32 key = schluessel(satz[m]); namen.contains(key)) {
            const std::ptrdiff_t frueher = gesehenName[key]++;
            if (frueher < namen[key]) o = static_cast<std::ptrdiff_t>(m);
        }
    }

    // Converts sentence positions into a number of words of `stueck`. With c = 3, j = 4 and o = 5
    // it keeps max(2, 3, 0) = 3 words; the zero applies when the support ends inside the committed
    // words.
    const std::ptrdiff_t h = std::max({j - c + 1, o - c + 1, std::ptrdiff_t{0}});
    if (h >= static_cast<std::ptrdiff_t>(stueck.size())) return -1;
    // A tail with fewer than two stemmed words is too little evidence and stays.
    const auto mitStamm = std::count_if(stueck.begin() + h, stueck.end(),
                                        [](const U32& wort) { return !stamm(wort, 4).empty(); });
    return mitStamm >= 2 ? h : -1;
}

std::pair<double, std::int32_t> sperreFaktor(const std::string& ziel) {
    if (ziel == "de" || ziel == "en") return {1.2, 3};
    return {1.4, 3};
}

}  // namespace mt
