/*
 * Answers whether a word is a frequent one of its language, from word lists held in memory. A
 * language code is cut to its base code, a store finds the file and keeps the list once it has
 * loaded, and a parser puts the lines into a hash set. Entries and queries pass through the same
 * normal form, so a change to it reaches both sides. A query is trimmed and tested for its shape
 * before the set is asked, and each list remembers its answers.
 */
#include "NorvKamera/terms/Woerterbuch.h"

#include <unordered_set>
#include <utility>

#include <unicode/unistr.h>

#include "base/Files.h"
#include "base/Paths.h"
#include "base/Utf8.h"
#include "NorvKamera/terms/Vokabular.h"
#include "NorvKamera/terms/Zeichen.h"

namespace tessora {

namespace {

// Room for the largest list we ship, so loading never rehashes.
constexpr std::size_t vorgesehen = 50000;

bool ersterIst(const icu::UnicodeString& zeichen, bool (*eigenschaft)(UChar32)) {
    return !zeichen.isEmpty() && eigenschaft(zeichen.char32At(0));
}

std::string normalVon(const icu::UnicodeString& wort) {
    // Lower-casing comes first, so the replacements below need just the small forms: a capital S
    // with cedilla (U+015E) becomes U+015F here and U+0219 in the next step.
    icu::UnicodeString text = zeichen::klein(wort);
    text.findAndReplace(icu::UnicodeString(static_cast<UChar>(0x015F)),
                        icu::UnicodeString(static_cast<UChar>(0x0219)));
    text.findAndReplace(icu::UnicodeString(static_cast<UChar>(0x0163)),
                        icu::UnicodeString(static_cast<UChar>(0x021B)));
    text.findAndReplace(icu::UnicodeString(static_cast<UChar>(0x2019)), icu::UnicodeString(u'\''));
    return zeichen::utf8(text);
}

bool schlicht(const icu::UnicodeString& wort) {
    const std::vector<icu::UnicodeString> alle = zeichen::zeichenVon(wort);
    icu::UnicodeString buchstaben;
    std::size_t anzahl = 0;
    for (const icu::UnicodeString& z : alle) {
        if (ersterIst(z, zeichen::istBuchstabe)) {
            buchstaben += z;
            ++anzahl;
        }
    }
    if (anzahl == 0) return false;
    // A single capital passes, so "A" or "I" can still be plain. Letters of a script without case
    // equal their own upper case and are refused here from two on.
    if (anzahl >= 2 && zeichen::alleGross(buchstaben)) return false;  // "NASA"
    // Starts at the second character, so "Haus" keeps its capital. A capital after a hyphen counts
    // as an inner one: "E-Mail" fails at index 2.
    for (std::size_t i = 1; i < alle.size(); ++i) {
        if (ersterIst(alle[i], zeichen::istGross)) return false;  // "iPhone", "McLaren"
    }
    for (const icu::UnicodeString& z : alle) {
        if (ersterIst(z, zeichen::istBuchstabe)) continue;
        if (z == icu::UnicodeString(u'-') || z == icu::UnicodeString(u'\'') ||
            z == icu::UnicodeString(static_cast<UChar>(0x2019))) {
            continue;
        }
        return false;  // "x86", "Haus2"
    }
    return true;
}

}  // namespace

const std::set<std::string, std::less<>>& Woerterbuch::sprachen() {
    static const std::set<std::string, std::less<>> alle{"de", "en", "ro"};
    return alle;
}

std::shared_ptr<const Woerterbuch> Woerterbuch::Vorrat::fuer(std::string_view sprache) {
    const std::string basis = Vokabular::basisSprache(sprache);
    if (!sprachen().contains(basis)) return nullptr;
    const std::lock_guard lock(m_sperre);
    if (const auto geladen = m_geladen.find(basis); geladen != m_geladen.end()) {
        return geladen->second;
    }
    const std::optional<std::filesystem::path> datei = m_finde(basis);
    if (!datei) return nullptr;
    auto liste = laden(*datei, basis);
    if (liste) m_geladen.emplace(basis, liste);
    return liste;
}

std::shared_ptr<const Woerterbuch> Woerterbuch::fuer(std::string_view sprache) {
    // Created on the first call and not deleted, so it outlives the static objects that are
    // destroyed at exit.
    static auto* vorrat = new Vorrat([](const std::string& basis) -> std::optional<std::filesystem::path> {
        const auto ressourcen = base::Paths::installedResources();
        if (!ressourcen) return std::nullopt;
        std::filesystem::path datei = *ressourcen / ("HaeufigeWoerter-" + basis + ".txt");
        std::error_code fehler;
        if (!std::filesystem::is_regular_file(datei, fehler)) return std::nullopt;
        return datei;
    });
    return vorrat->fuer(sprache);
}

std::shared_ptr<const Woerterbuch> Woerterbuch::laden(const std::filesystem::path& datei,
                                                      std::string sprache) {
    const auto inhalt = base::readFile(datei);
    if (!inhalt) return nullptr;
    return ausText(std::string_view(reinterpret_cast<const char*>(inhalt->data()), inhalt->size()),
                   std::move(sprache));
}

std::shared_ptr<const Woerterbuch> Woerterbuch::ausText(std::string_view text,
                                                        std::string sprache) {
    if (base::alsUtf8(text) != text) return nullptr;  // strict: one bad byte spoils the list
    auto woerter = std::make_shared<std::unordered_set<std::string>>();
    woerter->reserve(vorgesehen);
    std::size_t anfang = 0;
    // The bound includes text.size(): after a final line feed one more round sees an empty line
    // and skips it. For "ab" and a line feed, anfang runs 0, 3, 4.
    while (anfang <= text.size()) {
        std::size_t ende = text.find('\n', anfang);
        if (ende == std::string_view::npos) ende = text.size();
        const std::string_view zeile = text.substr(anfang, ende - anfang);
        // A blank or carriage return at the end of a line becomes part of the entry, and no query
        // that passes schlicht can then match it.
        if (!zeile.empty() && zeile.front() != '#') woerter->insert(normalform(zeile));
        anfang = ende + 1;
    }
    // Read before the lambda below takes over the pointer: function arguments have no fixed order,
    // so reading the size among them could meet an emptied woerter.
    const std::size_t anzahl = woerter->size();
    return std::make_shared<const Woerterbuch>(
        std::move(sprache),
        [woerter = std::move(woerter)](const std::string& wort) { return woerter->contains(wort); },
        anzahl);
}

std::string Woerterbuch::normalform(std::string_view wort) {
    return normalVon(zeichen::unicode(wort));
}

bool Woerterbuch::istSchlichtesWort(std::string_view wort) {
    return schlicht(zeichen::unicode(wort));
}

bool Woerterbuch::enthaelt(std::string_view wort) const {
    const icu::UnicodeString getrimmt = zeichen::ohneSatzzeichen(zeichen::unicode(wort));
    if (getrimmt.isEmpty() || !schlicht(getrimmt)) return false;
    std::string schluessel = normalVon(getrimmt);
    {
        const std::lock_guard lock(m_sperre);
        // Negative answers are remembered as well. Words refused above do not get here, so the map
        // holds plain words alone and grows with each new one.
        if (const auto gemerkt = m_gemerkt.find(schluessel); gemerkt != m_gemerkt.end()) {
            return gemerkt->second;
        }
    }
    // Asked outside the lock: two threads may answer one new word, and both store the same.
    const bool antwort = m_pruefen(schluessel);
    const std::lock_guard lock(m_sperre);
    m_gemerkt.insert_or_assign(std::move(schluessel), antwort);
    return antwort;
}

}  // namespace tessora
