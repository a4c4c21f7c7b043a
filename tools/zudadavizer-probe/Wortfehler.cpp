// The word error rate of a recognised text; see Wortfehler.h.
#include "Wortfehler.h"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "NorvKamera/interpreter/Quantil.h"

namespace zudadavizerprobe {

// Punctuation is deleted without splitting the word, so "E-Mail" becomes "email" and a dash
// standing alone leaves nothing.
std::vector<std::string> vergleichsWoerter(std::string_view text) {
    icu::UnicodeString klein = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the result independent of the machine's language settings.
    klein.toLower(icu::Locale::getRoot());
    std::vector<std::string> woerter;
    icu::UnicodeString wort;
    const auto schliesse = [&] {
        if (wort.isEmpty()) return;
        std::string utf8;
        wort.toUTF8String(utf8);
        woerter.push_back(std::move(utf8));
        wort.remove();
    };
    for (int32_t i = 0; i < klein.length();) {
        const UChar32 c = klein.char32At(i);
        // Characters outside the basic plane take two UTF-16 units, so the step depends on the
        // character.
        i += U16_LENGTH(c);
        if (u_isUWhiteSpace(c)) {
            schliesse();
        } else if (!u_ispunct(c)) {
            wort.append(c);
        }
    }
    // The last word has no white space after it and would be lost without this call.
    schliesse();
    return woerter;
}

Wortfehler wortfehler(std::string_view referenz, std::string_view erkannt) {
    const std::vector<std::string> ref = vergleichsWoerter(referenz);
    const std::vector<std::string> hyp = vergleichsWoerter(erkannt);
    // One row of the edit-distance table at a time: zeile[j] is the distance between the
    // spoken words so far and the first j recognised words.
    std::vector<std::int64_t> zeile(hyp.size() + 1);
    // Before any spoken word, the first j recognised words are j insertions.
    for (std::size_t j = 0; j < zeile.size(); ++j) zeile[j] = static_cast<std::int64_t>(j);
    for (std::size_t i = 1; i <= ref.size(); ++i) {
        // diagonal keeps the previous row's value one column to the left, which writing zeile[j]
        // would otherwise destroy.
        std::int64_t diagonal = zeile[0];
        zeile[0] = static_cast<std::int64_t>(i);
        for (std::size_t j = 1; j <= hyp.size(); ++j) {
            const std::int64_t oben = zeile[j];
            const std::int64_t ersetzt = diagonal + (ref[i - 1] == hyp[j - 1] ? 0 : 1);
            // The choices are match or substitution, a spoken word left out, and a recognised word
            // added. For "a b c" against "a x c d" the rows end in 3, 3 and 2: one substitution
            // and one insertion.
            zeile[j] = std::min({ersetzt, oben + 1, zeile[j - 1] + 1});
            diagonal = oben;
        }
    }
    return {.fehler = zeile.back(), .woerter = static_cast<std::int64_t>(ref.size())};
}

std::string werText(const Wortfehler& wer) {
    // The dash avoids a division by zero. Insertions can push the rate past 100 %: one spoken word
    // against three wrong ones gives 3 errors and 300 %.
    const std::string anteil =
        wer.woerter > 0 ? tessora::zahlText(1, 100.0 * static_cast<double>(wer.fehler) /
                                                   static_cast<double>(wer.woerter)) +
                              " %"
                        : "–";
    return "WER: " + anteil + " (" + std::to_string(wer.fehler) + "/" +
           std::to_string(wer.woerter) + ")";
}

}  // namespace zudadavizerprobe
