#include "NorvKamera/terms/Begriffsschutz.h"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "NorvKamera/interpreter/WortListe.h"

namespace tessora {

namespace {

// Trimmed from both ends of words and pieces.
bool istSatzzeichen(UChar32 c) {
    switch (c) {
    case 0x002C: case 0x003B: case 0x003A: case 0x0022: case 0x0027: case 0x00AB: case 0x00BB:
    case 0x201C: case 0x201D: case 0x201E: case 0x0028: case 0x0029: case 0x0021: case 0x003F:
    case 0x002E: case 0x2026: case 0x201A: case 0x2018: case 0x2019:
        return true;
    default:
        return false;
    }
}

icu::UnicodeString getrimmt(const icu::UnicodeString& text) {
    std::int32_t anfang = 0;
    std::int32_t ende = text.length();
    while (anfang < ende && istSatzzeichen(text.char32At(anfang))) {
        anfang = text.moveIndex32(anfang, 1);
    }
    while (ende > anfang) {
        const std::int32_t vorher = text.moveIndex32(ende, -1);
        if (!istSatzzeichen(text.char32At(vorher))) break;
        ende = vorher;
    }
    return icu::UnicodeString(text, anfang, ende - anfang);
}

std::string utf8(const icu::UnicodeString& text) {
    std::string result;
    text.toUTF8String(result);
    return result;
}

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(),
                                                         static_cast<std::int32_t>(text.size())));
}

// Every occurrence of `schluessel` in `wort`, ignoring case, replaced by `wert`.
bool ersetzeOhneGross(icu::UnicodeString& wort, const icu::UnicodeString& schluessel,
                      const icu::UnicodeString& wert) {
    const std::int32_t laenge = schluessel.length();
    if (laenge == 0) return false;
    bool geaendert = false;
    std::int32_t i = 0;
    while (i + laenge <= wort.length()) {
        if (wort.caseCompare(i, laenge, schluessel, U_FOLD_CASE_DEFAULT) == 0) {
            wort.replace(i, laenge, wert);
            i += wert.length();
            geaendert = true;
        } else {
            ++i;
        }
    }
    return geaendert;
}

}  // namespace

const Begriffsschutz& Begriffsschutz::leer() {
    static const Begriffsschutz leer;
    return leer;
}

Begriffsschutz::Geschuetzt Begriffsschutz::schuetze(
    const std::vector<ErkanntesWort>& woerter) const {
    // The search is the terms subsystem's; until it arrives nothing is found.
    return {woerter, {}, {}};
}

std::pair<std::string, Begriffsschutz::Marken> Begriffsschutz::schuetzeText(
    const std::string& text) const {
    return {text, {}};
}

std::vector<std::string> Begriffsschutz::teile(std::string_view wort) {
    icu::UnicodeString klein = getrimmt(unicode(wort));
    klein.toLower(icu::Locale::getRoot());
    std::vector<std::string> result;
    std::int32_t start = 0;
    while (start <= klein.length()) {
        std::int32_t ende = klein.indexOf(static_cast<UChar>(u'-'), start);
        if (ende < 0) ende = klein.length();
        const icu::UnicodeString stueck = getrimmt(icu::UnicodeString(klein, start, ende - start));
        if (!stueck.isEmpty()) result.push_back(utf8(stueck));
        start = ende + 1;
    }
    return result;
}

std::string Begriffsschutz::schluessel(std::string_view text) {
    const icu::UnicodeString ganz = unicode(text);
    std::string result;
    const auto fuegeAn = [&](std::int32_t von, std::int32_t bis) {
        if (bis <= von) return;
        for (const std::string& stueck : teile(utf8(icu::UnicodeString(ganz, von, bis - von)))) {
            if (!result.empty()) result += ' ';
            result += stueck;
        }
    };
    std::int32_t wortAnfang = 0;
    for (std::int32_t i = 0; i < ganz.length(); i = ganz.moveIndex32(i, 1)) {
        if (u_isUWhiteSpace(ganz.char32At(i))) {
            fuegeAn(wortAnfang, i);
            wortAnfang = ganz.moveIndex32(i, 1);
        }
    }
    fuegeAn(wortAnfang, ganz.length());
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
        const std::int32_t zeichen = text.countChar32();
        reihe.push_back({std::move(text), unicode(wert), zeichen, schluessel});
    }
    // Longer keys first, so XQ12 is replaced before XQ1 could take its first three letters.
    std::sort(reihe.begin(), reihe.end(), [](const Schluessel& a, const Schluessel& b) {
        if (a.zeichen != b.zeichen) return a.zeichen > b.zeichen;
        return a.roh > b.roh;
    });
    std::vector<std::string> result;
    for (const std::string& wort : woerter) {
        icu::UnicodeString text = unicode(wort);
        bool geaendert = false;
        for (const Schluessel& schluessel : reihe) {
            geaendert = ersetzeOhneGross(text, schluessel.text, schluessel.wert) || geaendert;
        }
        if (!geaendert) {
            result.push_back(wort);
            continue;
        }
        for (std::string& teil : woerterAus(utf8(text))) result.push_back(std::move(teil));
    }
    return result;
}

std::int64_t Begriffsschutz::fehlende(const std::vector<Treffer>& treffer, std::string_view text) {
    const std::string uebersetzt = schluessel(text);
    return std::count_if(treffer.begin(), treffer.end(), [&](const Treffer& t) {
        return uebersetzt.find(schluessel(t.eintrag.schreibung)) == std::string::npos &&
               uebersetzt.find(schluessel(t.eintrag.ziel)) == std::string::npos;
    });
}

std::map<std::string, std::int64_t> Begriffsschutz::wortzahlen(
    const std::map<std::string, Eintrag>& index) {
    std::map<std::string, std::int64_t> zahlen;
    for (const auto& [schluessel, eintrag] : index) {
        std::int64_t woerter = 0;
        bool imWort = false;
        for (const char c : schluessel) {
            const bool blank = c == ' ';
            if (!blank && !imWort) ++woerter;
            imWort = !blank;
        }
        zahlen.emplace(schluessel, woerter);
    }
    return zahlen;
}

std::map<std::string, Begriffsschutz::Eintrag> Begriffsschutz::setzeZiele(
    std::string_view, std::map<std::string, Eintrag> index) {
    return index;
}

}  // namespace tessora
