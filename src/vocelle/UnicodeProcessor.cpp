/*
 * Prepares texts for the models: each one is normalized, cleaned, closed with a full stop where
 * needed, wrapped in language tags and mapped to one id per code point. process does this for a
 * batch and pads the rows to a common width, and lengthToMask marks which places hold real text.
 * The cleaning steps build on each other, since earlier replacements leave spaces that later ones
 * collapse or trim. Broken preconditions, such as an unknown language, end the process instead of
 * throwing.
 */
#include "vocelle/UnicodeProcessor.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "vocelle/Regex.h"
#include "vocelle/Sprachen.h"
#include "vocelle/Unicode.h"

namespace tessora::vocelle {

namespace {

using icu::UnicodeString;

// For mistakes of the caller. It aborts, so no catch block further up can turn the mistake into an
// ordinary error text.
[[noreturn]] void programmfehler(const std::string& meldung) {
    std::fprintf(stderr, "%s\n", meldung.c_str());
    std::fflush(stderr);
    std::abort();
}

// Pictographs, dingbats, regional indicators and emoji.
bool istEmoji(UChar32 c) {
    return (c >= 0x2600 && c <= 0x27BF) || (c >= 0x1F1E6 && c <= 0x1F1FF) ||
           (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F680 && c <= 0x1FAFF);
}

// What a character is replaced by; nullopt keeps it, 0 deletes it.
std::optional<UChar32> ersatz(UChar32 c) {
    // The table sees text after NFKD, so a compatibility form such as the fullwidth low line
    // U+FF3F arrives as U+005F and is replaced as well.
    switch (c) {
    case 0x2013: case 0x2014: return u'-';
    case 0x201C: case 0x201D: return u'"';
    case 0x2018: case 0x2019: case 0x0060: return u'\'';
    case 0x005F: case 0x005B: case 0x005D: case 0x007C: case 0x002F: case 0x0023:
    case 0x2192: case 0x2190: return u' ';
    case 0x00A9: case 0x005C: return 0;
    default: return std::nullopt;
    }
}

// A text ending in one of these gets no full stop.
bool schliesstAb(UChar32 c) {
    static constexpr std::array<UChar32, 18> zeichen = {
        0x2E, 0x21, 0x3F, 0x3B, 0x3A, 0x2C, 0x27, 0x22, 0x29, 0x7D,
        0x3002, 0x300D, 0x300F, 0x3011, 0x3009, 0x300B, 0x203A, 0xBB};
    return std::find(zeichen.begin(), zeichen.end(), c) != zeichen.end();
}

std::string sprachenListe() {
    std::string liste;
    for (const auto code : sprachen) {
        if (!liste.empty()) liste += ", ";
        liste += code;
    }
    return liste;
}

}  // namespace

std::string preprocessText(const std::string& text, const std::string& sprache) {
    if (!istSprache(sprache)) {
        programmfehler("Invalid language: " + sprache + ". Available: " + sprachenListe());
    }
    // The text is not composed again afterwards: "é" stays "e" plus U+0301 and later takes two
    // ids.
    const UnicodeString zerlegt = nfkd(ausUtf8(text));

    // Emoji, the character table and the two deletions act on single characters and do not
    // interact, so one pass does them all.
    UnicodeString t;
    for (std::int32_t i = 0; i < zerlegt.length(); i = zerlegt.moveIndex32(i, 1)) {
        const UChar32 c = zerlegt.char32At(i);
        if (istEmoji(c)) continue;
        const auto neu = ersatz(c);
        if (!neu) {
            t.append(c);
        } else if (*neu != 0) {
            t.append(*neu);
        }
    }

    // The replacements bring spaces of their own, so "a @ b" has doubled spaces for now; the
    // white-space pass below reduces them to one.
    t.findAndReplace(u"@", u" at ");
    t.findAndReplace(u"e.g.,", u"for example, ");
    t.findAndReplace(u"i.e.,", u"that is, ");

    // One pass each: of two spaces before a mark one stays.
    static const std::array<std::pair<const char16_t*, const char16_t*>, 7> vorZeichen = {{
        {u" ,", u","}, {u" .", u"."}, {u" !", u"!"}, {u" ?", u"?"},
        {u" ;", u";"}, {u" :", u":"}, {u" '", u"'"}}};
    for (const auto& [alt, neu] : vorZeichen) t.findAndReplace(alt, neu);

    while (t.indexOf(u"\"\"") >= 0) t.findAndReplace(u"\"\"", u"\"");
    while (t.indexOf(u"''") >= 0) t.findAndReplace(u"''", u"'");

    UErrorCode status = U_ZERO_ERROR;
    // replaceAll returns a new string, so `t`, which the matcher reads, is overwritten after the
    // matching is done.
    t = matcher(Muster::leerraum, t)->replaceAll(u" ", status);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU: Ersetzen fehlgeschlagen: ") + u_errorName(status));
    // Also strips U+000B and U+0085 at the ends, which "\s" does not match.
    t = trimme(t);

    // Has to follow the trimming, or a trailing space would hide the closing mark. Empty text gets
    // no full stop.
    if (!t.isEmpty() && !schliesstAb(t.char32At(t.moveIndex32(t.length(), -1)))) t.append(u'.');

    const UnicodeString code = ausUtf8(sprache);
    // "Hi" in "en" becomes "<en>Hi.</en>", and empty text becomes "<en></en>". The tags are part
    // of the text and get ids like the rest.
    UnicodeString markiert = u"<";
    markiert += code;
    markiert += u">";
    markiert += t;
    markiert += u"</";
    markiert += code;
    markiert += u">";
    return zuUtf8(markiert);
}

// Lengths 2 and 3 without a given width produce the rows 1 1 0 and 1 1 1.
std::vector<std::vector<float>> lengthToMask(const std::vector<std::int64_t>& laengen,
                                             std::optional<std::int64_t> zeilenLaenge) {
    std::int64_t breite = 0;
    if (zeilenLaenge) {
        breite = *zeilenLaenge;
    } else {
        for (const auto l : laengen) breite = std::max(breite, l);
    }
    // A negative width would turn into a huge size in the cast below.
    if (breite < 0 || std::any_of(laengen.begin(), laengen.end(), [](auto l) { return l < 0; })) {
        programmfehler("lengthToMask: negative Länge");
    }
    std::vector<std::vector<float>> maske;
    maske.reserve(laengen.size());
    for (const auto l : laengen) {
        std::vector<float> zeile(static_cast<std::size_t>(breite), 0.0f);
        // A length beyond the given width is clipped, so the fill stays inside the row.
        std::fill_n(zeile.begin(), std::min(l, breite), 1.0f);
        maske.push_back(std::move(zeile));
    }
    return maske;
}

TextIds UnicodeProcessor::process(const std::vector<std::string>& texte,
                                  const std::vector<std::string>& codes) const {
    std::vector<std::u32string> normalisiert;
    normalisiert.reserve(texte.size());
    std::vector<std::int64_t> laengen;
    for (std::size_t i = 0; i < texte.size(); ++i) {
        // at() throws std::out_of_range if there are fewer codes than texts.
        const UnicodeString text = ausUtf8(preprocessText(texte[i], codes.at(i)));
        std::u32string skalare;
        // Walks code points, so a character outside the BMP counts as one place although it takes
        // two UTF-16 units.
        for (std::int32_t k = 0; k < text.length(); k = text.moveIndex32(k, 1)) {
            skalare.push_back(static_cast<char32_t>(text.char32At(k)));
        }
        laengen.push_back(static_cast<std::int64_t>(skalare.size()));
        normalisiert.push_back(std::move(skalare));
    }

    TextIds ergebnis;
    // The width is known once all texts are prepared, hence the second loop for the ids.
    for (const auto l : laengen) ergebnis.laenge = std::max(ergebnis.laenge, l);
    for (const auto& skalare : normalisiert) {
        // Shorter rows end in zeros; the mask is what tells the models that these places are
        // padding.
        std::vector<std::int64_t> zeile(static_cast<std::size_t>(ergebnis.laenge), 0);
        for (std::size_t k = 0; k < skalare.size(); ++k) {
            const auto v = static_cast<std::size_t>(skalare[k]);
            // The code point is the index into the table; one beyond its end gets -1.
            zeile[k] = v < m_indexer.size() ? m_indexer[v] : -1;
        }
        ergebnis.ids.push_back(std::move(zeile));
    }
    // Passing the width keeps the mask rows exactly as long as the id rows.
    ergebnis.maske = lengthToMask(laengen, ergebnis.laenge);
    return ergebnis;
}

}  // namespace tessora::vocelle
