/*
 * Builds the word list in one pass, changing only the last word pushed. A token loses its word
 * marks and outer white space, then opens a word, extends the last one or adds bare punctuation to
 * it. Whether it opens one is decided from the raw text, or from an emptied token before it.
 */
#include "aurello/Woerter.h"

#include <algorithm>
#include <string_view>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace aurello {

namespace {

constexpr std::string_view kWortAnfang = "\u2581";

// ICU reports malformed UTF-8 as a negative code point; refusing it makes trimming stop there and
// keep the bytes.
bool istLeerraum(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

bool istSatzOderSymbol(UChar32 c) {
    return c >= 0 && (U_GET_GC_MASK(c) & (U_GC_P_MASK | U_GC_S_MASK)) != 0;
}

// `text` without the characters `weg` matches at either end.
template <typename Weg>
std::string_view trimme(std::string_view text, Weg weg) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    auto laenge = static_cast<int32_t>(text.size());
    int32_t anfang = 0;
    while (anfang < laenge) {
        int32_t i = anfang;
        UChar32 c;
        U8_NEXT(s, i, laenge, c);
        if (!weg(c)) break;
        anfang = i;
    }
    // Stops at anfang, so text that matches throughout gives an empty view. The view points into
    // the caller's text.
    while (laenge > anfang) {
        int32_t i = laenge;
        UChar32 c;
        U8_PREV(s, anfang, i, c);
        if (!weg(c)) break;
        laenge = i;
    }
    return text.substr(static_cast<std::size_t>(anfang),
                       static_cast<std::size_t>(laenge - anfang));
}

std::string ohneWortAnfang(std::string_view text) {
    std::string ergebnis;
    ergebnis.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text.substr(i).starts_with(kWortAnfang)) {
            i += kWortAnfang.size();
        } else {
            ergebnis += text[i++];
        }
    }
    return ergebnis;
}

}  // namespace

std::vector<Wort> woerterAusTokens(const std::vector<TokenZeit>& tokens, double versatz) {
    std::vector<Wort> woerter;
    bool fuge = false;  // the last token emptied to nothing: the next one starts a word
    for (const auto& token : tokens) {
        // Skipped before fuge is touched, so a pending word start survives a blank.
        if (token.text.empty() || token.text == "<blank>" || token.text == "<pad>") continue;
        const bool beginnt = token.text.starts_with(kWortAnfang) ||
                             token.text.starts_with(' ') || fuge;
        const std::string ganz = ohneWortAnfang(token.text);
        const std::string text(trimme(ganz, istLeerraum));
        if (text.empty()) {
            fuge = true;
            continue;
        }
        const bool nurZeichen = trimme(text, istSatzOderSymbol).empty();
        if (!nurZeichen) {
            if (beginnt || woerter.empty()) {
                woerter.push_back({text, versatz + token.start, versatz + token.ende,
                                   token.sicherheit});
            } else {
                // The start stays, the end moves on and the lowest value wins: 0.9 followed by 0.6
                // leaves 0.6.
                auto& letztes = woerter.back();
                letztes.w += text;
                letztes.e = versatz + token.ende;
                letztes.s = std::min(letztes.s, token.sicherheit);
            }
        } else if (!woerter.empty()) {
            // Only the text grows; times and s stay. Punctuation before the first word is dropped.
            woerter.back().w += text;
        }
        fuge = false;
    }
    return woerter;
}

}  // namespace aurello
