/*
 * Cuts a text into chunks by a character limit, trying the coarsest cut first. splitTextIntoChunks
 * trims the text and hands it paragraph by paragraph to a Packer, which emits a fitting paragraph
 * as one chunk and otherwise goes down to sentences, comma parts and words. Small pieces collect
 * in a pending Stueck until the next one would not fit. The pending chunk is emptied at the end of
 * a paragraph, so no chunk spans two. splitSentences uses only the sentence step.
 */
#include "vocelle/Chunks.h"

#include <array>
#include <cstdint>

#include "vocelle/Regex.h"
#include "vocelle/Unicode.h"

namespace tessora::vocelle {

namespace {

using icu::UnicodeString;

constexpr std::int64_t standardLaenge = 300;

// Sentence marks after these do not end a sentence.
const std::array<UnicodeString, 21>& abkuerzungen() {
    static const std::array<UnicodeString, 21> liste = {
        u"Dr.",  u"Mr.",   u"Mrs.", u"Ms.",  u"Prof.", u"Sr.",  u"Jr.",
        u"St.",  u"Ave.",  u"Rd.",  u"Blvd.", u"Dept.", u"Inc.", u"Ltd.",
        u"Co.",  u"Corp.", u"etc.", u"vs.",  u"i.e.",  u"e.g.", u"Ph.D."};
    return liste;
}

// Compares case-sensitively at the very end, mark included, so the caller must pass the text with
// its mark but without the whitespace after it.
bool endetMitAbkuerzung(const UnicodeString& kandidat) {
    for (const auto& abkuerzung : abkuerzungen()) {
        if (kandidat.endsWith(abkuerzung)) return true;
    }
    return false;
}

// For "Dr. Who came. He left." the match after "Dr" is skipped without moving anfang, so the next
// candidate still starts at "Dr." and the result is "Dr. Who came. " and "He left.". A mark at the
// very end has no whitespace after it, gives no match and stays in the tail.
std::vector<UnicodeString> saetze(const UnicodeString& text) {
    std::vector<UnicodeString> ergebnis;
    auto treffer = matcher(Muster::satzende, text);
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t anfang = 0;
    while (treffer->find()) {
        const std::int32_t trefferAnfang = treffer->start(status);
        const std::int32_t trefferEnde = treffer->end(status);
        UnicodeString kandidat =
            trimme(UnicodeString(text, anfang, trefferAnfang - anfang), istLeerzeichenOderTab);
        kandidat += treffer->group(1, status);
        if (endetMitAbkuerzung(kandidat)) continue;
        // Cut from the source text, not from the trimmed candidate: the whitespace stays on the
        // sentence, so joining gives back the input.
        ergebnis.push_back(UnicodeString(text, anfang, trefferEnde - anfang));
        anfang = trefferEnde;
    }
    if (anfang < text.length()) ergebnis.push_back(UnicodeString(text, anfang));
    if (ergebnis.empty()) ergebnis.push_back(text);
    return ergebnis;
}

// Cuts at every occurrence of `trenner`, which is dropped.
std::vector<UnicodeString> teile(const UnicodeString& text, bool (*trenner)(UChar32)) {
    std::vector<UnicodeString> ergebnis;
    std::int32_t anfang = 0;
    // Steps by code point, so a surrogate pair is never split, and keeps empty pieces: "a,,b"
    // gives "a", "" and "b"; the callers skip the empty one.
    for (std::int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        if (!trenner(text.char32At(i))) continue;
        ergebnis.push_back(UnicodeString(text, anfang, i - anfang));
        anfang = text.moveIndex32(i, 1);
    }
    ergebnis.push_back(UnicodeString(text, anfang));
    return ergebnis;
}

bool istKomma(UChar32 c) { return c == u','; }

// The pending chunk with its running length; the joined text is never measured again.
struct Stueck {
    UnicodeString text;
    std::int64_t laenge = 0;
};

class Packer {
public:
    Packer(std::int64_t grenze, std::vector<std::string>& chunks) : m_grenze(grenze), m_chunks(chunks) {}

    // m_offen is empty on entry and on return, which lets a fitting paragraph go straight to
    // m_chunks without overtaking pending text.
    void absatz(const UnicodeString& absatz) {
        const UnicodeString text = trimme(absatz);
        if (text.isEmpty()) return;
        if (zeichenLaenge(text) <= m_grenze) {
            m_chunks.push_back(zuUtf8(text));
            return;
        }
        for (const auto& roh : saetze(text)) {
            const UnicodeString satz = trimme(roh);
            if (satz.isEmpty()) continue;
            const std::int64_t n = zeichenLaenge(satz);
            if (n <= m_grenze) {
                haenge(m_offen, satz, n, u" ", 1);
            } else {
                kommaTeile(satz);
            }
        }
        gibAus(m_offen);
    }

private:
    // Appends to `stueck`, emitting it first when the piece no longer fits. The test counts the
    // separator as 1 even where it is two characters long.
    void haenge(Stueck& stueck, const UnicodeString& text, std::int64_t n, const char16_t* trenner,
                std::int64_t trennerLaenge) {
        // With a limit of 10 and 4 characters pending, a piece of 5 fits (4 + 5 + 1 = 10) while
        // one of 6 emits the 4 first. An empty stueck takes the piece whatever its length, so a
        // word over the limit becomes a chunk of its own, uncut.
        if (stueck.laenge + n + 1 > m_grenze && !stueck.text.isEmpty()) gibAus(stueck);
        if (!stueck.text.isEmpty()) {
            stueck.text += trenner;
            stueck.laenge += trennerLaenge;
        }
        stueck.text += text;
        stueck.laenge += n;
    }

    void gibAus(Stueck& stueck) {
        if (!stueck.text.isEmpty()) m_chunks.push_back(zuUtf8(trimme(stueck.text)));
        stueck = {};
    }

    void kommaTeile(const UnicodeString& satz) {
        gibAus(m_offen);
        for (const auto& roh : teile(satz, istKomma)) {
            const UnicodeString teil = trimme(roh);
            if (teil.isEmpty()) continue;
            const std::int64_t m = zeichenLaenge(teil);
            if (m <= m_grenze) {
                haenge(m_offen, teil, m, u", ", 2);
            } else {
                // woerter writes its chunks out by itself, so earlier parts have to go first to
                // keep the text's order.
                gibAus(m_offen);
                woerter(teil);
            }
        }
    }

    void woerter(const UnicodeString& teil) {
        Stueck wortStueck;
        for (const auto& wort : teile(teil, istLeerzeichenOderTab)) {
            if (wort.isEmpty()) continue;
            haenge(wortStueck, wort, zeichenLaenge(wort), u" ", 1);
        }
        gibAus(wortStueck);
    }

    const std::int64_t m_grenze;
    std::vector<std::string>& m_chunks;
    Stueck m_offen;
};

}  // namespace

std::vector<std::string> splitTextIntoChunks(const std::string& text, int maxLen) {
    const std::int64_t grenze = maxLen < 1 ? standardLaenge : maxLen;
    std::vector<std::string> chunks;
    const UnicodeString getrimmt = trimme(ausUtf8(text));
    if (!getrimmt.isEmpty()) {
        Packer packer(grenze, chunks);
        auto treffer = matcher(Muster::absatz, getrimmt);
        UErrorCode status = U_ZERO_ERROR;
        std::int32_t anfang = 0;
        while (treffer->find()) {
            packer.absatz(UnicodeString(getrimmt, anfang, treffer->start(status) - anfang));
            anfang = treffer->end(status);
        }
        if (anfang < getrimmt.length()) packer.absatz(UnicodeString(getrimmt, anfang));
    }
    if (chunks.empty()) chunks.emplace_back();
    return chunks;
}

std::vector<std::string> splitSentences(const std::string& text) {
    std::vector<std::string> ergebnis;
    for (const auto& satz : saetze(ausUtf8(text))) ergebnis.push_back(zuUtf8(satz));
    return ergebnis;
}

}  // namespace tessora::vocelle
