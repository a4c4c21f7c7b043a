/*
 * Turns a JSON table of known names into one lookup map per language and, through setzeZiele, into
 * term-protection entries for a target language. aus checks the table and copies its rows; index
 * builds a language's map on first request with baueIndex and caches it under a mutex. During the
 * build, namensSchluessel decides which names are fit for a key, and Eintraeger settles by rank
 * which name holds it. gemeinsam starts one process-wide load on a serial queue and lets callers
 * wait for its result, and setzeGemeinsam replaces that result.
 */
#include "NorvKamera/terms/BekannteNamen.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <future>
#include <set>

#include <nlohmann/json.hpp>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "base/LogDescribable.h"
#include "base/Paths.h"
#include "base/SerialQueue.h"
#include "NorvKamera/core/SupportFolder.h"
#include "NorvKamera/terms/Namenslexikon.h"
#include "NorvKamera/terms/Vokabular.h"
#include "NorvKamera/terms/Zeichen.h"

namespace tessora {

namespace {

using Woerter = std::set<std::string, std::less<>>;

// Words that may not begin a name, by base language.
const Woerter* fuellwoerter(std::string_view sprache) {
    // The entries are lower-case because namensSchluessel lower-cases a name's first word before
    // looking it up here.
    static const std::map<std::string, Woerter, std::less<>> tabelle{
        {"en",
         {"the", "a",   "an",  "of", "in",   "on", "at",   "to",   "for", "and", "or",
          "my",  "your", "our", "this", "that", "it", "is",   "be",   "we",  "you", "i",
          "not", "no",  "all", "with", "from", "by", "as",   "if",   "so",  "what"}},
        {"de",
         {"der", "die", "das", "ein", "eine", "und", "oder", "im", "in", "am",
          "an",  "zu",  "zum", "zur", "für",  "mit", "von",  "vom", "auf", "ich",
          "du",  "wir", "sie", "es",  "ist",  "nicht", "kein", "mein", "unser"}},
        {"ro",
         {"a", "al", "ale", "și", "sau", "în", "la", "de", "pe", "cu", "un", "o", "eu", "tu",
          "noi", "nu", "este"}},
    };
    // A language without a row yields null, and its names then skip the filler test altogether.
    const auto zeile = tabelle.find(sprache);
    return zeile == tabelle.end() ? nullptr : &zeile->second;
}

// A company suffix at the end of a name; case-sensitive, so "ag" in a plain word stays.
const icu::RegexPattern& firmenMuster() {
    // Compiled once on first use and then shared: a compiled ICU pattern is immutable, and each
    // caller makes its own matcher from it.
    static const std::unique_ptr<icu::RegexPattern> muster = [] {
        const icu::UnicodeString text = zeichen::unicode(BekannteNamen::firmenZusatz);
        UParseError stelle{};
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexPattern> kompiliert(
            icu::RegexPattern::compile(text, 0, stelle, status));
        if (U_FAILURE(status) || !kompiliert) std::terminate();  // the pattern is ours
        return kompiliert;
    }();
    return *muster;
}

bool ersterGross(const icu::UnicodeString& zeichen) {
    return !zeichen.isEmpty() && zeichen::istGross(zeichen.char32At(0));
}

bool ersterKlein(const icu::UnicodeString& zeichen) {
    return !zeichen.isEmpty() && u_isULowercase(zeichen.char32At(0));
}

bool ersterBuchstabe(const icu::UnicodeString& zeichen) {
    return !zeichen.isEmpty() && zeichen::istBuchstabe(zeichen.char32At(0));
}

// Whether a name has a capital or a number character, which every indexed name needs: a
// lower-case English name ("bread") is a common word, not a name.
bool hatGrossOderZahl(std::string_view name) {
    for (const icu::UnicodeString& z : zeichen::zeichenVon(zeichen::unicode(name))) {
        const UChar32 c = z.char32At(0);
        if (zeichen::istGross(c) || zeichen::istZahl(c)) return true;
    }
    return false;
}

// A rank from any JSON value: whole numbers as they are, reals truncated toward zero, NaN and
// non-numbers 0, everything clamped so that one less never overflows.
std::int64_t rangAus(const nlohmann::json& wert) {
    constexpr std::int64_t grenze = BekannteNamen::rangGrenze;
    // The JSON library also answers true here for unsigned numbers, and it stores non-negative
    // whole numbers as unsigned, so they are left to the next branch.
    if (wert.is_number_integer() && !wert.is_number_unsigned()) {
        return std::clamp(wert.get<std::int64_t>(), -grenze, grenze);
    }
    if (wert.is_number_unsigned()) {
        const std::uint64_t zahl = wert.get<std::uint64_t>();
        // Compared before the cast, since a number above the signed range would not keep its
        // value.
        return zahl > static_cast<std::uint64_t>(grenze) ? grenze : static_cast<std::int64_t>(zahl);
    }
    if (!wert.is_number_float()) return 0;
    const double zahl = std::trunc(wert.get<double>());
    if (std::isnan(zahl)) return 0;
    // The limits are tested before the conversion, because converting a real outside the integer's
    // range is undefined. Infinities end here too; -2.9 has already become -2.
    if (zahl >= static_cast<double>(grenze)) return grenze;
    if (zahl <= -static_cast<double>(grenze)) return -grenze;
    return static_cast<std::int64_t>(zahl);
}

std::error_code formFehler() { return base::errorCode(SupportFileError::fileReadCorruptFile); }

// The names of one index under construction.
class Eintraeger {
public:
    Eintraeger(std::map<std::string, BekannteNamen::Index::Name>& liste, std::string_view sprache)
        : m_liste(liste), m_sprache(sprache) {}

    // Enters `name` with its targets unless its key is taken with an equal or greater rank; a
    // camel-case single word is entered split too, one lower, spelt as written.
    void trageEin(const std::string& name, const std::map<std::string, std::string>& ziel,
                  std::int64_t rang, const std::string* schreibung = nullptr) {
        auto schluessel = BekannteNamen::namensSchluessel(name, m_sprache);
        if (!schluessel) return;
        const auto vorhanden = m_liste.find(schluessel->first);
        // On equal rank the first entry stays, so the order of rows and calls decides ties.
        // Leaving here also skips the split form below.
        if (vorhanden != m_liste.end() && vorhanden->second.rang >= rang) return;
        m_liste.insert_or_assign(std::move(schluessel->first),
                                 BekannteNamen::Index::Name{.rang = rang,
                                                            .name = schreibung ? *schreibung : name,
                                                            .ziel = ziel,
                                                            .einWort = schluessel->second});
        // A given `schreibung` marks the split form itself, so the recursion goes one level deep
        // at most.
        if (schreibung || !schluessel->second) return;
        if (const auto geteilt = BekannteNamen::trenneBinnengross(name)) {
            // "BlauWerk" is entered again under "blau werk" but still spelt "BlauWerk". The split
            // form counts as two words, so it needs no capital to match, and its rank is one lower
            // so that a real name "Blau Werk" of equal rank wins the key.
            trageEin(*geteilt, ziel, rang - 1, &name);
        }
    }

private:
    // Both members only refer to the caller's data, so the map and the language text must outlive
    // this object.
    std::map<std::string, BekannteNamen::Index::Name>& m_liste;
    std::string_view m_sprache;
};

// The process-wide slot and its lock.
struct Gemeinsam {
    // Guards the slot alone. The slot stays invalid until the first gemeinsam or setzeGemeinsam,
    // and gemeinsam waits for the result after releasing the lock.
    std::mutex sperre;
    std::shared_future<std::shared_ptr<const BekannteNamen>> slot;
};

Gemeinsam& gemeinsamerSlot() {
    static auto* gemeinsam = new Gemeinsam;  // lives to the end: directions may still ask
    return *gemeinsam;
}

base::SerialQueue& namenQueue() {
    static auto* queue = new base::SerialQueue("software.ombrelon.tessora.namen");
    return *queue;
}

}  // namespace

base::Expected<std::shared_ptr<const BekannteNamen>, std::error_code> BekannteNamen::aus(
    base::ByteView daten) {
    // With exceptions switched off, broken JSON comes back as a discarded value, which the next
    // line turns into an error.
    const nlohmann::json json = nlohmann::json::parse(daten.begin(), daten.end(), nullptr, false);
    if (json.is_discarded()) return base::unexpected(std::make_error_code(std::errc::bad_message));
    if (!json.is_object()) return base::unexpected(formFehler());
    const auto spalten = json.find("spalten");
    const auto eintraege = json.find("eintraege");
    if (spalten == json.end() || !spalten->is_array() || eintraege == json.end() ||
        !eintraege->is_array()) {
        return base::unexpected(formFehler());
    }
    std::vector<std::string> alle;
    for (const nlohmann::json& spalte : *spalten) {
        if (!spalte.is_string()) return base::unexpected(formFehler());
        alle.push_back(spalte.get<std::string>());
    }
    // The shape of the whole table is checked before a row is copied, so one row that is no array
    // refuses everything. Flaws inside a row are milder: a short row is dropped and a cell that is
    // no text becomes an empty name.
    for (const nlohmann::json& zeile : *eintraege) {
        if (!zeile.is_array()) return base::unexpected(formFehler());
    }
    const auto sitelinks = std::find(alle.begin(), alle.end(), "sitelinks");
    if (sitelinks == alle.end()) return base::unexpected(formFehler());
    // This is both the number of language columns and the position of the rank. With columns en,
    // de, sitelinks, alias_en it is 2 and the alias position 3, so the row "Rome", "Rom", 57,
    // ["Roma"] gives two names, rank 57 and one alias.
    const auto s = static_cast<std::size_t>(sitelinks - alle.begin());
    // The position of the English aliases; past every row's end when there is no such column.
    const auto a = static_cast<std::size_t>(
        std::find(alle.begin(), alle.end(), "alias_en") - alle.begin());

    std::shared_ptr<BekannteNamen> lexikon(new BekannteNamen);
    const auto text = [&json](const char* schluessel) {
        const auto wert = json.find(schluessel);
        return wert != json.end() && wert->is_string() ? wert->get<std::string>() : std::string();
    };
    lexikon->m_quelle = text("quelle");
    lexikon->m_stand = text("stand");
    lexikon->m_spalten.assign(alle.begin(), alle.begin() + static_cast<std::ptrdiff_t>(s));
    lexikon->m_namen.reserve(eintraege->size());
    lexikon->m_raenge.reserve(eintraege->size());
    for (const nlohmann::json& zeile : *eintraege) {
        // A row that ends before its rank is left out. All cells read by position below therefore
        // exist.
        if (zeile.size() <= s) continue;
        if (a < alle.size() && zeile.size() > a && zeile[a].is_array()) {
            std::vector<std::string> aliase;
            for (const nlohmann::json& name : zeile[a]) {
                if (name.is_string() && !name.get_ref<const std::string&>().empty()) {
                    aliase.push_back(name.get<std::string>());
                }
            }
            // Keyed by the index this row is about to get in m_namen, so this must run before the
            // push_back below; rows left out above use up no index.
            if (!aliase.empty()) lexikon->m_aliase.emplace(lexikon->m_namen.size(), std::move(aliase));
        }
        std::vector<std::string> namen;
        namen.reserve(s);
        for (std::size_t i = 0; i < s; ++i) {
            namen.push_back(zeile[i].is_string() ? zeile[i].get<std::string>() : std::string());
        }
        lexikon->m_namen.push_back(std::move(namen));
        // Pushed together with the names, so m_namen and m_raenge stay parallel, as baueIndex
        // expects.
        lexikon->m_raenge.push_back(rangAus(zeile[s]));
    }
    return std::shared_ptr<const BekannteNamen>(std::move(lexikon));
}

std::shared_ptr<const BekannteNamen::Index> BekannteNamen::index(std::string_view sprache) const {
    // Cached under the base language, so all requests that reduce to the same base share one
    // index.
    const std::string basis = Vokabular::basisSprache(sprache);
    {
        const std::lock_guard lock(m_sperre);
        const auto gebaut = m_indizes.find(basis);
        if (gebaut != m_indizes.end()) return gebaut->second;
    }
    // Built outside the lock: two first callers may both build, and both results are equal.
    auto neu = std::make_shared<const Index>(baueIndex(basis));
    const std::lock_guard lock(m_sperre);
    // The later of two builders replaces the earlier result; callers who already hold that one
    // keep it alive through their pointer.
    m_indizes.insert_or_assign(basis, neu);
    return neu;
}

BekannteNamen::Index BekannteNamen::baueIndex(const std::string& sprache) const {
    Index index{.quelle = sprache, .liste = {}, .spalten = m_spalten};
    if (m_spalten.empty()) return index;
    // Without an "en" column the first column serves as the English name. It exists, because an
    // empty column list has returned above.
    const auto enSpalte = std::find(m_spalten.begin(), m_spalten.end(), "en");
    const std::size_t en = enSpalte == m_spalten.end()
                               ? 0
                               : static_cast<std::size_t>(enSpalte - m_spalten.begin());
    const auto eigene = std::find(m_spalten.begin(), m_spalten.end(), sprache);
    const bool englisch = sprache == "en";
    Eintraeger eintraeger(index.liste, sprache);

    for (std::size_t p = 0; p < m_namen.size(); ++p) {
        const std::vector<std::string>& zeile = m_namen[p];
        const std::string& englischerName = zeile[en];
        // Judged by the English name for every language: a row whose English name is empty or all
        // lower-case enters no index, even if its own column is capitalised.
        if (!hatGrossOderZahl(englischerName)) continue;
        std::string name;
        if (eigene != m_spalten.end() &&
            !zeile[static_cast<std::size_t>(eigene - m_spalten.begin())].empty()) {
            name = zeile[static_cast<std::size_t>(eigene - m_spalten.begin())];
        } else if (englisch) {
            // Reached only when the table has no "en" column; otherwise the test above has already
            // made sure that the English cell is filled.
            continue;
        } else {
            name = englischerName;
        }
        std::map<std::string, std::string> ziel;
        for (std::size_t c = 0; c < m_spalten.size(); ++c) {
            // A missing translation falls back to the name in the source language, so every column
            // has a target.
            ziel.insert_or_assign(m_spalten[c], zeile[c].empty() ? name : zeile[c]);
        }
        const std::int64_t rang = m_raenge[p];
        eintraeger.trageEin(name, ziel, rang);

        std::string kurz = ohneFirmenZusatz(name);
        // ohneFirmenZusatz returns its input unchanged when there is no suffix, so this is true
        // only for names that had one. They are entered a second time, with the suffix removed
        // from the targets too, so a short form heard is also translated short.
        if (kurz != name) {
            std::map<std::string, std::string> kurzeZiele;
            for (const auto& [spalte, zielName] : ziel) {
                kurzeZiele.emplace(spalte, ohneFirmenZusatz(zielName));
            }
            eintraeger.trageEin(kurz, kurzeZiele, rang);
        }

        // The alias column is English, so other languages stop here.
        if (!englisch) continue;
        const auto aliase = m_aliase.find(p);
        if (aliase == m_aliase.end()) continue;
        for (const std::string& alias : aliase->second) {
            std::map<std::string, std::string> aliasZiele;
            for (const std::string& spalte : m_spalten) aliasZiele.insert_or_assign(spalte, alias);
            // An alias stands for itself in every target language. One rank lower, it yields to a
            // proper name of its row's rank: from a row of rank 50 it enters with 49, and a name
            // of rank 50 takes the key whether it comes before or after.
            eintraeger.trageEin(alias, aliasZiele, rang - 1);
        }
    }
    return index;
}

std::map<std::string, Begriffsschutz::Eintrag> BekannteNamen::Index::setzeZiele(
    std::string_view zielSprache) const {
    std::map<std::string, Begriffsschutz::Eintrag> eintraege;
    for (const auto& [schluessel, eintrag] : liste) {
        // The language must equal a column name exactly, as no base language is derived here; an
        // unknown one makes the name its own target.
        const auto ziel = eintrag.ziel.find(std::string(zielSprache));
        // Both maps sort by the same key, so each new entry belongs at the end and the hint spares
        // the search.
        eintraege.emplace_hint(
            eintraege.end(), schluessel,
            Begriffsschutz::Eintrag{
                .schreibung = eintrag.name,
                .ziel = ziel != eintrag.ziel.end() && !ziel->second.empty() ? ziel->second
                                                                            : eintrag.name,
                .nurGross = eintrag.einWort,
                .schuetzen = true,
                .herkunft = Begriffsschutz::Herkunft::oeffentlich,
                .rang = eintrag.rang});
    }
    return eintraege;
}

std::optional<std::pair<std::string, bool>> BekannteNamen::namensSchluessel(
    std::string_view name, std::string_view sprache) {
    // A bracket or comma anywhere refuses the name, before any further work.
    if (name.find_first_of("(,") != std::string_view::npos) return std::nullopt;
    const icu::UnicodeString text = zeichen::unicode(name);
    const std::vector<icu::UnicodeString> woerter = zeichen::woerter(text);
    if (woerter.empty() || woerter.size() > 6) return std::nullopt;
    std::vector<icu::UnicodeString> getrimmt;
    getrimmt.reserve(woerter.size());
    for (const icu::UnicodeString& wort : woerter) {
        icu::UnicodeString ohne = zeichen::ohneSatzzeichen(wort);
        // A word made only of punctuation refuses the whole name instead of being dropped from it.
        if (ohne.isEmpty()) return std::nullopt;
        getrimmt.push_back(std::move(ohne));
    }
    const bool einWort = getrimmt.size() == 1;
    if (einWort && zeichen::zeichenVon(getrimmt.front()).size() < 3) {
        // Short single words only as abbreviations: "UK" stays, "Al" goes.
        icu::UnicodeString buchstaben;
        // Digits are ignored in this test, but one letter is required: "7B" stays, "42" goes.
        for (const icu::UnicodeString& z : zeichen::zeichenVon(text)) {
            if (ersterBuchstabe(z)) buchstaben += z;
        }
        if (buchstaben.isEmpty() || !zeichen::alleGross(buchstaben)) return std::nullopt;
    }
    if (const Woerter* stop = fuellwoerter(sprache)) {
        // Only the first word counts, and only in the index's own language: "The Hague" is refused
        // for "en" but accepted for "de".
        if (stop->contains(zeichen::utf8(zeichen::klein(getrimmt.front())))) return std::nullopt;
    }
    std::string schluessel = Begriffsschutz::schluessel(name);
    if (schluessel.empty()) return std::nullopt;
    // The flag counts words between blanks, not pieces: "Blau-Werk" is one word although its key
    // "blau werk" has two pieces. setzeZiele passes the flag on as nurGross.
    return std::pair{std::move(schluessel), einWort};
}

std::optional<std::string> BekannteNamen::trenneBinnengross(std::string_view name) {
    std::vector<icu::UnicodeString> teile;
    std::vector<std::size_t> laengen;  // characters per part
    bool letztesKlein = false;
    for (const icu::UnicodeString& z : zeichen::zeichenVon(zeichen::unicode(name))) {
        if (!ersterBuchstabe(z)) return std::nullopt;  // blanks, digits, marks of any kind
        // A new part begins at a capital that follows a lower-case letter: "BlauWerk" gives "Blau"
        // and "Werk", while "NASA" stays one part and yields nothing.
        if (teile.empty() || (ersterGross(z) && letztesKlein)) {
            teile.emplace_back();
            laengen.push_back(0);
        }
        teile.back() += z;
        ++laengen.back();
        letztesKlein = ersterKlein(z);
    }
    if (teile.size() < 2) return std::nullopt;
    // Parts of one letter are too short to be heard as a word, so "iPhone" with its "i" is not
    // split, but "McKinsey" becomes "Mc Kinsey".
    if (std::any_of(laengen.begin(), laengen.end(), [](std::size_t n) { return n < 2; })) {
        return std::nullopt;
    }
    icu::UnicodeString verbunden;
    for (const icu::UnicodeString& teil : teile) {
        if (!verbunden.isEmpty()) verbunden += u' ';
        verbunden += teil;
    }
    return zeichen::utf8(verbunden);
}

std::string BekannteNamen::ohneFirmenZusatz(const std::string& name) {
    const icu::UnicodeString text = zeichen::unicode(name);
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to `text` without copying it, so `text` has to be declared first and live
    // longer.
    std::unique_ptr<icu::RegexMatcher> matcher(firmenMuster().matcher(text, status));
    if (U_FAILURE(status) || !matcher) return name;
    const icu::UnicodeString kurz = matcher->replaceFirst(icu::UnicodeString(), status);
    // Failure or no change returns the original string itself, so the caller's comparison with the
    // name finds them equal.
    if (U_FAILURE(status) || kurz == text) return name;
    return zeichen::utf8(kurz);
}

std::int64_t BekannteNamen::standZahl(std::string_view stand) {
    const std::vector<icu::UnicodeString> alle = zeichen::zeichenVon(zeichen::unicode(stand));
    std::string ziffern;
    // Ten characters have room for eight digits and two separators; whatever follows them is
    // ignored, and separators are skipped.
    for (std::size_t i = 0; i < std::min<std::size_t>(10, alle.size()); ++i) {
        const icu::UnicodeString& z = alle[i];
        if (z.isEmpty() || !zeichen::istZahl(z.char32At(0))) continue;
        // Only plain decimal digits read as a number; "½" or "٣" make the stand unreadable.
        if (z.length() != 1 || z.charAt(0) < u'0' || z.charAt(0) > u'9') return 0;
        ziffern += static_cast<char>(z.charAt(0));
    }
    // Anything but exactly eight digits gives 0. Eight digits always fit, so the conversion below
    // cannot fail.
    if (ziffern.size() != 8) return 0;
    return std::stoll(ziffern);
}

std::shared_ptr<const BekannteNamen> BekannteNamen::gemeinsam() {
    std::shared_future<std::shared_ptr<const BekannteNamen>> ergebnis;
    {
        Gemeinsam& gemeinsam = gemeinsamerSlot();
        const std::lock_guard lock(gemeinsam.sperre);
        // Only the first caller starts a load. The slot is filled before the lock is released, so
        // later callers find it valid and wait for the same result.
        if (!gemeinsam.slot.valid()) {
            // The posted task shares ownership of the promise, which therefore outlives this call.
            // If the task is destroyed without running, the promise breaks and waiting callers get
            // the future_error handled below.
            auto versprechen = std::make_shared<std::promise<std::shared_ptr<const BekannteNamen>>>();
            gemeinsam.slot = versprechen->get_future().share();
            namenQueue().post([versprechen] {
                try {
                    versprechen->set_value(Namenslexikon::gemeinsam().bekannteNamen());
                } catch (...) {
                    // A failed load is kept as null and not tried again, because the slot stays
                    // valid.
                    versprechen->set_value(nullptr);
                }
            });
        }
        ergebnis = gemeinsam.slot;
    }
    try {
        // Waits on a copy of the future with the lock released, so a slow load does not block
        // setzeGemeinsam.
        return ergebnis.get();
    } catch (const std::future_error&) {
        return nullptr;  // the queue dropped the load while the process ends
    }
}

void BekannteNamen::setzeGemeinsam(std::shared_ptr<const BekannteNamen> neu) {
    std::promise<std::shared_ptr<const BekannteNamen>> fertig;
    // The future is ready at once, so gemeinsam returns `neu` without loading, even if it is null.
    // A load still running completes its own promise and leaves the new slot alone; callers
    // already waiting receive that load's result.
    fertig.set_value(std::move(neu));
    Gemeinsam& gemeinsam = gemeinsamerSlot();
    const std::lock_guard lock(gemeinsam.sperre);
    gemeinsam.slot = fertig.get_future().share();
}

std::optional<std::filesystem::path> BekannteNamen::mitgeliefert() {
    const auto ressourcen = base::Paths::installedResources();
    if (!ressourcen) return std::nullopt;
    std::filesystem::path datei = *ressourcen / "BekannteNamen.json";
    std::error_code fehler;
    // The overload with an error code does not throw, so an unreadable path counts as no file.
    if (!std::filesystem::is_regular_file(datei, fehler)) return std::nullopt;
    return datei;
}

}  // namespace tessora
