#include "NorvKamera/terms/Sprechformen.h"

#include <algorithm>
#include <vector>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "NorvKamera/terms/Zeichen.h"

namespace tessora {

namespace {

// White-space runs as one blank, none at the ends, case folded: the form of ersatz's keys and
// of the texts looked up in it.
icu::UnicodeString schluesselVon(const icu::UnicodeString& text) {
    return zeichen::gefaltet(zeichen::zusammengezogen(text));
}

}  // namespace

const Sprechformen& Sprechformen::leer() {
    static const Sprechformen leer;
    return leer;
}

std::string Sprechformen::anwenden(const std::string& text) const {
    if (!ausdruck) return text;
    const icu::UnicodeString eingabe = zeichen::unicode(text);
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::RegexMatcher> matcher(ausdruck->matcher(eingabe, status));
    if (U_FAILURE(status) || !matcher) return text;
    icu::UnicodeString result;
    std::int32_t bisher = 0;
    while (matcher->find(status) && U_SUCCESS(status)) {
        const std::int32_t anfang = matcher->start(status);
        const std::int32_t ende = matcher->end(status);
        if (U_FAILURE(status)) return text;
        result.append(eingabe, bisher, anfang - bisher);
        const icu::UnicodeString treffer(eingabe, anfang, ende - anfang);
        const auto eintrag = ersatz.find(zeichen::utf8(schluesselVon(treffer)));
        if (eintrag != ersatz.end()) {
            result.append(zeichen::unicode(eintrag->second));
        } else {
            result.append(treffer);
        }
        bisher = ende;
    }
    if (U_FAILURE(status)) return text;
    result.append(eingabe, bisher, eingabe.length() - bisher);
    return zeichen::utf8(result);
}

Sprechformen Sprechformen::aus(const std::map<std::string, std::string>& aussprachen,
                               const std::map<std::string, std::string>& weitere) {
    Sprechformen formen;
    struct Schluessel {
        icu::UnicodeString text;
        std::size_t zeichen = 0;
        std::string roh;
    };
    std::vector<Schluessel> reihe;
    // The pronunciations first: on equal keys (also ones equal only once folded) they win.
    const auto nimm = [&](const std::map<std::string, std::string>& quelle, bool weiterer) {
        for (const auto& [schreibung, aussprache] : quelle) {
            // A spelling among the pronunciations covers the further one, even when empty.
            if (aussprache.empty() || (weiterer && aussprachen.contains(schreibung))) continue;
            icu::UnicodeString text = schluesselVon(zeichen::unicode(schreibung));
            if (text.isEmpty()) continue;
            std::string roh = zeichen::utf8(text);
            if (!formen.ersatz.emplace(roh, aussprache).second) continue;
            const std::size_t laenge = zeichen::zeichenVon(text).size();
            reihe.push_back({std::move(text), laenge, std::move(roh)});
        }
    };
    nimm(aussprachen, false);
    nimm(weitere, true);
    if (reihe.empty()) return formen;
    std::sort(reihe.begin(), reihe.end(), [](const Schluessel& a, const Schluessel& b) {
        if (a.zeichen != b.zeichen) return a.zeichen > b.zeichen;
        return a.roh < b.roh;
    });
    // Each key literal, its blanks standing for any run of white space; no letter or number
    // may touch a match on either side.
    icu::UnicodeString muster(u"(?<![\\p{L}\\p{N}])(?:");
    for (std::size_t i = 0; i < reihe.size(); ++i) {
        if (i > 0) muster.append(u'|');
        const std::vector<icu::UnicodeString> teile = zeichen::woerter(reihe[i].text);
        for (std::size_t t = 0; t < teile.size(); ++t) {
            if (t > 0) muster.append(u"\\s+");
            muster.append(zeichen::regexLiteral(teile[t]));
        }
    }
    muster.append(u")(?![\\p{L}\\p{N}])");
    formen.ausdruck = zeichen::musterOhneGross(muster);
    return formen;
}

}  // namespace tessora
