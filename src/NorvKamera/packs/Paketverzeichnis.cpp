/*
 * Turns the parsed JSON of a language-pack catalogue into plain records, checks those records
 * against the catalogue's rules, and writes a single pack record back to JSON. Reading and
 * checking are two steps: the decode functions test only presence and kind, and stop at the first
 * failure with the path that DecodeContext has built up. Ranges, duplicates, sums, checksums and
 * references between records are left to pruefe, which therefore has to run before the values are
 * relied on. Text comparison goes through textGleich and textVor, so differently composed
 * spellings of the same text count as one in lookups, duplicate checks and sorting. The functions
 * keep no state between calls.
 */
#include "NorvKamera/packs/Paketverzeichnis.h"

#include <algorithm>
#include <memory>
#include <set>

#include <nlohmann/json.hpp>
#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "base/Crypto.h"
#include "base/Digest.h"
#include "base/JsonReading.h"

namespace tessora {
namespace {

using Datei = Paketverzeichnis::Datei;
using Paket = Paketverzeichnis::Paket;
using Paar = Paketverzeichnis::Paar;
using Fehler = Paketverzeichnis::Fehler;
using base::DecodeContext;
using base::Decoded;
using nlohmann::json;

// Canonical composition of a UTF-8 text. If ICU cannot supply or run the normalizer, the
// unnormalized text comes back, so comparisons still work but then tell composed and decomposed
// spellings apart.
icu::UnicodeString nfc(std::string_view text) {
    const icu::UnicodeString roh = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return roh;
    icu::UnicodeString normal = normalizer->normalize(roh, status);
    return U_FAILURE(status) ? roh : normal;
}

// Extended grapheme clusters, counted only as far as `grenze` + 1.
std::size_t zeichenBis(std::string_view text, std::size_t grenze) {
    // setText below keeps referring to this string instead of taking its own copy, so it must stay
    // unchanged and outlive the iterator. Declared first, it is destroyed last.
    const icu::UnicodeString roh = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> grenzen(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without an iterator, code points are counted instead. A cluster has at least one code point,
    // so this count is never lower than the real one and a length limit can only become stricter.
    if (U_FAILURE(status)) return static_cast<std::size_t>(roh.countChar32());
    grenzen->setText(roh);
    std::size_t anzahl = 0;
    // first() stands on boundary 0, and each later boundary closes one cluster. With `grenze` 512
    // the loop stops at 513, which is enough to tell "too long" without walking the rest of a huge
    // text.
    grenzen->first();
    while (grenzen->next() != icu::BreakIterator::DONE && anzahl <= grenze) ++anzahl;
    return anzahl;
}

// The order counts, and lists of different length are unequal: the form of std::equal with both
// end iterators checks that instead of reading past the shorter list.
bool textListenGleich(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const std::string& x, const std::string& y) { return textGleich(x, y); });
}

// Two absent texts are equal; an absent text and an empty one are not.
bool optionalGleich(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || textGleich(*a, *b);
}

// Maps keyed by text: the same keys (by canonical form) with equal texts.
bool titelGleich(const std::map<std::string, std::string>& a,
                 const std::map<std::string, std::string>& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [sprache, titel] : a) {
        // A linear search, because the map's own lookup compares bytes and would miss a key that
        // is written in another composition.
        const auto gefunden = std::find_if(b.begin(), b.end(), [&](const auto& eintrag) {
            return textGleich(eintrag.first, sprache);
        });
        if (gefunden == b.end() || !textGleich(gefunden->second, titel)) return false;
    }
    return true;
}

// --- Reading: one explicit reader per record, every required member through these. ---

template <class T, class Read>
Decoded<T> lies(const json& objekt, std::string_view schluessel, DecodeContext& context,
                std::string_view erwartet, Read read) {
    // presentMember gives no pointer for a null member as well as for a missing one, so both are
    // reported as "fehlt".
    const json* wert = base::presentMember(objekt, schluessel);
    if (wert == nullptr) return base::unexpected(context.failure("fehlt", schluessel));
    auto gelesen = read(*wert);
    if (!gelesen) {
        // The expected word selects the message as well as filling it: "Zahl" stands for an
        // integer here. A reader that accepts fractions must not go through this function with
        // that word; liesKarte builds its own failure for that case.
        if (erwartet == "Zahl") return base::unexpected(context.notAnInteger(*wert, schluessel));
        return base::unexpected(context.wrongKind(*wert, erwartet, schluessel));
    }
    return std::move(gelesen).value();
}

Decoded<std::string> liesText(const json& objekt, std::string_view schluessel,
                              DecodeContext& context) {
    return lies<std::string>(objekt, schluessel, context, "Text", base::asString);
}

Decoded<std::int64_t> liesZahl(const json& objekt, std::string_view schluessel,
                               DecodeContext& context) {
    return lies<std::int64_t>(objekt, schluessel, context, "Zahl", base::asInt);
}

// An optional text: absent or null is none, anything but a text fails.
Decoded<std::optional<std::string>> liesWahlText(const json& objekt, std::string_view schluessel,
                                                 DecodeContext& context) {
    // The early return matters because liesText would report the same absence as "fehlt".
    if (base::presentMember(objekt, schluessel) == nullptr) return std::optional<std::string>();
    auto text = liesText(objekt, schluessel, context);
    if (!text) return base::unexpected(text.error());
    return std::optional<std::string>(std::move(text).value());
}

// A required list whose every entry `read` must accept.
template <class T, class Read>
Decoded<std::vector<T>> liesListe(const json& objekt, std::string_view schluessel,
                                  DecodeContext& context, Read read) {
    const json* liste = base::presentMember(objekt, schluessel);
    if (liste == nullptr) return base::unexpected(context.failure("fehlt", schluessel));
    if (!liste->is_array()) return base::unexpected(context.wrongKind(*liste, "Liste", schluessel));
    // This scope and the one per entry below must stay alive while `read` runs, since a failure
    // made inside takes its path from them. For the third pack without app_build the context holds
    // "pakete" and 2, which gives "pakete[2].app_build fehlt".
    auto bereich = context.enter(schluessel);
    std::vector<T> ergebnis;
    ergebnis.reserve(liste->size());
    for (std::size_t i = 0; i < liste->size(); ++i) {
        auto eintrag = context.enter(i);
        Decoded<T> gelesen = read((*liste)[i]);
        // Passed on unchanged: the failure already carries its full path, and wrapping it again
        // would repeat it.
        if (!gelesen) return base::unexpected(gelesen.error());
        ergebnis.push_back(std::move(gelesen).value());
    }
    return ergebnis;
}

// Takes the map itself and not the object around it, so the caller decides what absence means:
// decodePaket fails without "titel", decodePaar goes on without "comet".
template <class T, class Read>
Decoded<std::map<std::string, T>> liesKarte(const json& karte, std::string_view schluessel,
                                            DecodeContext& context, std::string_view erwartet,
                                            Read read) {
    // Tested before the key is entered, because the failure is given `schluessel` as an argument;
    // entering first would name it twice in the path.
    if (!karte.is_object()) return base::unexpected(context.wrongKind(karte, "Objekt", schluessel));
    auto bereich = context.enter(schluessel);
    std::map<std::string, T> ergebnis;
    for (auto it = karte.begin(); it != karte.end(); ++it) {
        auto gelesen = read(it.value());
        // Built with wrongKind even for "Zahl", as the numbers read here are doubles and a value
        // such as 0.5 is valid.
        if (!gelesen) return base::unexpected(context.wrongKind(it.value(), erwartet, it.key()));
        ergebnis.emplace(it.key(), std::move(gelesen).value());
    }
    return ergebnis;
}

// For entries of a list. No key is passed, as liesListe has already entered the index.
Decoded<std::string> liesTextWert(const json& wert, DecodeContext& context) {
    auto text = base::asString(wert);
    if (!text) return base::unexpected(context.wrongKind(wert, "Text"));
    return std::move(text).value();
}

// Checks kinds only. A negative size, an unsafe path or a malformed checksum still decodes and is
// refused later by pruefe.
Decoded<Datei> decodeDatei(const json& wert, DecodeContext& context) {
    if (!wert.is_object()) return base::unexpected(context.wrongKind(wert, "Objekt"));
    Datei datei;
    auto pfad = liesText(wert, "pfad", context);
    if (!pfad) return base::unexpected(pfad.error());
    auto groesse = liesZahl(wert, "groesse", context);
    if (!groesse) return base::unexpected(groesse.error());
    auto sha256 = liesText(wert, "sha256", context);
    if (!sha256) return base::unexpected(sha256.error());
    return Datei{std::move(pfad).value(), *groesse, std::move(sha256).value()};
}

// Members are read in a fixed order and the first failure ends the record, so one faulty input
// gives the same message each time.
Decoded<Paar> decodePaar(const json& wert, DecodeContext& context) {
    if (!wert.is_object()) return base::unexpected(context.wrongKind(wert, "Objekt"));
    Paar paar;
    auto fremd = liesText(wert, "fremd", context);
    if (!fremd) return base::unexpected(fremd.error());
    auto eigen = liesText(wert, "eigen", context);
    if (!eigen) return base::unexpected(eigen.error());
    auto pakete = liesListe<std::string>(wert, "pakete", context, [&](const json& eintrag) {
        return liesTextWert(eintrag, context);
    });
    if (!pakete) return base::unexpected(pakete.error());
    auto appBuild = liesZahl(wert, "app_build", context);
    if (!appBuild) return base::unexpected(appBuild.error());
    paar.fremd = std::move(fremd).value();
    paar.eigen = std::move(eigen).value();
    paar.pakete = std::move(pakete).value();
    paar.appBuild = *appBuild;
    // Absent and null both leave `comet` without a value, but a value that is present and wrong
    // fails the whole catalogue although the member is optional.
    if (const json* comet = base::presentMember(wert, "comet")) {
        auto zahlen = liesKarte<double>(*comet, "comet", context, "Zahl", base::asDouble);
        if (!zahlen) return base::unexpected(zahlen.error());
        paar.comet = std::move(zahlen).value();
    }
    return paar;
}

}  // namespace

// Equal bytes settle the common case without normalizing. Otherwise "é" as one code point (bytes
// C3 A9) equals "e" followed by the combining accent U+0301 (bytes 65 CC 81).
bool textGleich(std::string_view a, std::string_view b) {
    return a == b || nfc(a) == nfc(b);
}

// Code point order differs from the UTF-16 order of a plain comparison. U+1F600 is stored as D83D
// DE00 and would sort before U+FF5E by code units, but sorts after it here. listenPruefsumme
// depends on this order, so changing it changes checksums.
bool textVor(std::string_view a, std::string_view b) {
    return nfc(a).compareCodePointOrder(nfc(b)) < 0;
}

bool Paketverzeichnis::Datei::operator==(const Datei& andere) const {
    return textGleich(pfad, andere.pfad) && groesse == andere.groesse &&
           textGleich(sha256, andere.sha256);
}

// The `comet` maps compare with the standard operators, so their keys must match byte for byte and
// their numbers exactly.
bool Paketverzeichnis::Paar::operator==(const Paar& anderes) const {
    return textGleich(fremd, anderes.fremd) && textGleich(eigen, anderes.eigen) &&
           textListenGleich(pakete, anderes.pakete) && appBuild == anderes.appBuild &&
           comet == anderes.comet;
}

// `dateien` compares in list order. Two records with the same files in a different order are
// unequal, even though listenPruefsumme gives both the same checksum.
bool Paketverzeichnis::Paket::operator==(const Paket& anderes) const {
    return textGleich(id, anderes.id) && version == anderes.version &&
           textGleich(art, anderes.art) && titelGleich(titel, anderes.titel) &&
           textListenGleich(sprachen, anderes.sprachen) && groesse == anderes.groesse &&
           textGleich(sha256, anderes.sha256) && dateien == anderes.dateien &&
           textGleich(viridi, anderes.viridi) && textGleich(quelle, anderes.quelle) &&
           optionalGleich(namensnennung, anderes.namensnennung) && appBuild == anderes.appBuild &&
           optionalGleich(ordner, anderes.ordner);
}

// Packs and pairs must also appear in the same order; a reordered catalogue counts as a different
// one.
bool Paketverzeichnis::operator==(const Paketverzeichnis& anderes) const {
    return textGleich(format, anderes.format) && fassung == anderes.fassung &&
           textGleich(stand, anderes.stand) && pakete == anderes.pakete &&
           paare == anderes.paare && zudadavizer == anderes.zudadavizer;
}

// Pack "de-en" in version 3 gives "pakete/de-en/3/". A configured `ordner` is returned as written,
// and pruefe accepts it with or without the final "/", so a caller cannot count on one being
// there.
std::string Paketverzeichnis::Paket::ordnerPfad() const {
    if (ordner) return *ordner;
    return "pakete/" + id + "/" + std::to_string(version) + "/";
}

std::string Paketverzeichnis::Paket::titelFuer(std::string_view sprache) const {
    // The outer loop runs over the wanted codes, so the requested language wins over English
    // wherever the two stand in the map. Codes must match as a whole: "de-AT" does not find "de"
    // and goes on to "en".
    for (const std::string_view gesucht : {sprache, std::string_view("en")})
        for (const auto& [code, text] : titel)
            if (textGleich(code, gesucht)) return text;
    return id;
}

std::string Paketverzeichnis::Fehler::description() const {
    switch (art) {
    case Art::format:
        return "Paketverzeichnis fehlerhaft: " + text;
    case Art::fassung:
        return "Paketverzeichnis Fassung " + std::to_string(fassung) + " ist neuer als diese App";
    case Art::signatur:
        return "Signatur des Paketverzeichnisses ungültig";
    }
    // Reached only with a value outside the enumerators; the switch has no default, so compilers
    // can warn when a new Art is not handled.
    return {};
}

// The pointer leads into `pakete` and is valid only as long as the catalogue lives and that vector
// is not changed. Null means the id is not listed.
const Paketverzeichnis::Paket* Paketverzeichnis::paket(std::string_view id) const {
    for (const Paket& eintrag : pakete)
        if (textGleich(eintrag.id, id)) return &eintrag;
    return nullptr;
}

// The bound is inclusive: build 10 gets pairs with appBuild 10 but not 11. The pairs are copies,
// so they may outlive the catalogue.
std::vector<Paketverzeichnis::Paar> Paketverzeichnis::paareBis(std::int64_t build) const {
    std::vector<Paar> nutzbar;
    for (const Paar& paar : paare)
        if (paar.appBuild <= build) nutzbar.push_back(paar);
    return nutzbar;
}

// Stops at the first broken rule, so the order of the checks decides which message is seen. Format
// and revision come first, because the later rules mean something only for a catalogue of a known
// kind.
base::Expected<void, Paketverzeichnis::Fehler> Paketverzeichnis::pruefe() const {
    const auto fehler = [](std::string text) { return base::unexpected(Fehler::formatFehler(std::move(text))); };
    if (!textGleich(format, formatName)) return fehler("format " + format);
    // With neuesteFassung at 1, revision 1 passes and 2 is reported as newer than the application,
    // a failure of its own kind and not a format failure.
    if (fassung > neuesteFassung) return base::unexpected(Fehler::fassungFehler(fassung));

    std::vector<std::string> gesehen;
    // Compares by canonical form, which a std::set of the raw texts would not do. The linear
    // search makes the duplicate checks quadratic in the length of the list.
    const auto schonGesehen = [](const std::vector<std::string>& texte, std::string_view text) {
        return std::any_of(texte.begin(), texte.end(),
                           [&](const std::string& t) { return textGleich(t, text); });
    };
    for (const Paket& paket : pakete) {
        // The id is checked before it is used further: its characters exclude "/" and ".", so
        // ordnerPfad can place it in a path as a single piece.
        if (!kennungGueltig(paket.id)) return fehler("Kennung " + paket.id);
        if (schonGesehen(gesehen, paket.id)) return fehler("doppelt: " + paket.id);
        gesehen.push_back(paket.id);
        if (paket.version < 1 || paket.dateien.empty())
            return fehler(paket.id + ": Version oder Dateien");
        // Created anew for each pack: a path must be unique within its pack, while two packs may
        // both list the same one.
        std::vector<std::string> pfade;
        // Sizes are added with an overflow check: a sum beyond 64 bits cannot match any size.
        std::int64_t summe = 0;
        bool ueberlauf = false;
        for (const Datei& datei : paket.dateien) {
            // These checks also prepare the list checksum below: an accepted path holds no control
            // character, hence no line feed, and so every file yields exactly one line of the
            // hashed text.
            if (!pfadGueltig(datei.pfad) || schonGesehen(pfade, datei.pfad) || datei.groesse < 0 ||
                !base::pruefsummeGueltig(datei.sha256))
                return fehler(paket.id + ": Datei " + datei.pfad);
            pfade.push_back(datei.pfad);
            // Once the flag is set, the short circuit skips further additions. After an overflow
            // `summe` holds a wrapped value, which is why the flag is tested before the comparison
            // below.
            ueberlauf = ueberlauf || __builtin_add_overflow(summe, datei.groesse, &summe);
        }
        // Files of 300 and 200 bytes require a pack size of exactly 500.
        if (ueberlauf || summe != paket.groesse) return fehler(paket.id + ": Größe");
        if (listenPruefsumme(paket.dateien) != paket.sha256)
            return fehler(paket.id + ": Prüfsumme der Liste");
        if (paket.ordner) {
            std::string_view ordner = *paket.ordner;
            // pfadGueltig refuses an empty last piece, so one final "/" is taken off first. "a/b/"
            // is checked as "a/b", "a//" still fails as "a/", and "/" fails as an empty text.
            if (ordner.ends_with('/')) ordner.remove_suffix(1);
            if (!pfadGueltig(ordner)) return fehler(paket.id + ": Ordner");
        }
    }
    // Runs after the packs, whose ids are known to be valid and unique by now, so each id named by
    // a pair stands for one record. A pair that names no packs passes.
    for (const Paar& paar : paare)
        for (const std::string& id : paar.pakete)
            if (paket(id) == nullptr)
                return fehler("Paar " + paar.fremd + "-" + paar.eigen + ": Paket " + id + " fehlt");
    return {};
}

// Members are collected in locals and moved into the record only after the last one was read, so a
// failure never hands out a half-filled pack.
base::Decoded<Paketverzeichnis::Paket> decodePaket(const json& wert, DecodeContext& context) {
    if (!wert.is_object()) return base::unexpected(context.wrongKind(wert, "Objekt"));
    Paket paket;
    auto id = liesText(wert, "id", context);
    if (!id) return base::unexpected(id.error());
    auto version = liesZahl(wert, "version", context);
    if (!version) return base::unexpected(version.error());
    auto art = liesText(wert, "art", context);
    if (!art) return base::unexpected(art.error());
    // Fetched here and not through `lies`, because liesKarte expects the value itself and the
    // required check has to come before it.
    const json* titel = base::presentMember(wert, "titel");
    if (titel == nullptr) return base::unexpected(context.failure("fehlt", "titel"));
    auto titelKarte = liesKarte<std::string>(*titel, "titel", context, "Text", base::asString);
    if (!titelKarte) return base::unexpected(titelKarte.error());
    auto sprachen = liesListe<std::string>(wert, "sprachen", context, [&](const json& eintrag) {
        return liesTextWert(eintrag, context);
    });
    if (!sprachen) return base::unexpected(sprachen.error());
    auto groesse = liesZahl(wert, "groesse", context);
    if (!groesse) return base::unexpected(groesse.error());
    auto sha256 = liesText(wert, "sha256", context);
    if (!sha256) return base::unexpected(sha256.error());
    // The context is shared by reference with the nested reader, so a fault in a file is reported
    // with its place in the pack and, inside a catalogue, with the pack's index too.
    auto dateien = liesListe<Datei>(wert, "dateien", context, [&](const json& eintrag) {
        return decodeDatei(eintrag, context);
    });
    if (!dateien) return base::unexpected(dateien.error());
    auto viridi = liesText(wert, "viridi", context);
    if (!viridi) return base::unexpected(viridi.error());
    auto quelle = liesText(wert, "quelle", context);
    if (!quelle) return base::unexpected(quelle.error());
    auto namensnennung = liesWahlText(wert, "namensnennung", context);
    if (!namensnennung) return base::unexpected(namensnennung.error());
    auto appBuild = liesZahl(wert, "app_build", context);
    if (!appBuild) return base::unexpected(appBuild.error());
    auto ordner = liesWahlText(wert, "ordner", context);
    if (!ordner) return base::unexpected(ordner.error());

    paket.id = std::move(id).value();
    paket.version = *version;
    paket.art = std::move(art).value();
    paket.titel = std::move(titelKarte).value();
    paket.sprachen = std::move(sprachen).value();
    paket.groesse = *groesse;
    paket.sha256 = std::move(sha256).value();
    paket.dateien = std::move(dateien).value();
    paket.viridi = std::move(viridi).value();
    paket.quelle = std::move(quelle).value();
    paket.namensnennung = std::move(namensnennung).value();
    paket.appBuild = *appBuild;
    paket.ordner = std::move(ordner).value();
    return paket;
}

// A success means that the shape is right, not that the catalogue is usable: an unknown format
// name or a newer revision decodes here and is refused by pruefe.
base::Decoded<Paketverzeichnis> decodePaketverzeichnis(const json& wert, DecodeContext& context) {
    if (!wert.is_object()) return base::unexpected(context.wrongKind(wert, "Objekt"));
    Paketverzeichnis verzeichnis;
    auto format = liesText(wert, "format", context);
    if (!format) return base::unexpected(format.error());
    auto fassung = liesZahl(wert, "fassung", context);
    if (!fassung) return base::unexpected(fassung.error());
    auto stand = liesText(wert, "stand", context);
    if (!stand) return base::unexpected(stand.error());
    auto pakete = liesListe<Paket>(wert, "pakete", context, [&](const json& eintrag) {
        return decodePaket(eintrag, context);
    });
    if (!pakete) return base::unexpected(pakete.error());
    auto paare = liesListe<Paar>(wert, "paare", context, [&](const json& eintrag) {
        return decodePaar(eintrag, context);
    });
    if (!paare) return base::unexpected(paare.error());
    // Any value, null included, but the key itself is required.
    const auto zudadavizer = wert.find("zudadavizer");
    if (zudadavizer == wert.end()) return base::unexpected(context.failure("fehlt", "zudadavizer"));

    // Overwrites the member defaults, so pruefe judges the text that was read and not the built-in
    // format name.
    verzeichnis.format = std::move(format).value();
    verzeichnis.fassung = *fassung;
    verzeichnis.stand = std::move(stand).value();
    verzeichnis.pakete = std::move(pakete).value();
    verzeichnis.paare = std::move(paare).value();
    verzeichnis.zudadavizer = *zudadavizer;
    return verzeichnis;
}

// The counterpart of decodePaket. ordered_json keeps the order of insertion, so the order of the
// statements below is the key order of the output.
nlohmann::ordered_json encode(const Paketverzeichnis::Paket& paket) {
    // Starts as an explicit object, because a default-constructed value is null: a pack without
    // titles must write {} or decodePaket would report "titel" as missing. The file list below
    // starts as an array for the same reason.
    nlohmann::ordered_json titel = nlohmann::ordered_json::object();
    for (const auto& [sprache, text] : paket.titel) titel[sprache] = text;
    nlohmann::ordered_json dateien = nlohmann::ordered_json::array();
    for (const Datei& datei : paket.dateien)
        dateien.push_back({{"pfad", datei.pfad}, {"groesse", datei.groesse}, {"sha256", datei.sha256}});
    nlohmann::ordered_json wert = {{"id", paket.id},
                                   {"version", paket.version},
                                   {"art", paket.art},
                                   {"titel", std::move(titel)},
                                   {"sprachen", paket.sprachen},
                                   {"groesse", paket.groesse},
                                   {"sha256", paket.sha256},
                                   {"dateien", std::move(dateien)},
                                   {"viridi", paket.viridi},
                                   {"quelle", paket.quelle}};
    // Inserted between "quelle" and "app_build", which is why "app_build" is not part of the
    // initializer above. An absent text leaves its key out instead of writing null; the reader
    // takes both as none.
    if (paket.namensnennung) wert["namensnennung"] = *paket.namensnennung;
    wert["app_build"] = paket.appBuild;
    if (paket.ordner) wert["ordner"] = *paket.ordner;
    return wert;
}

// A failure at the top level has no path; its reason then stands alone, without a leading space.
std::string beschreibe(const base::DecodeFailure& fehler) {
    return fehler.path.empty() ? fehler.reason : fehler.path + " " + fehler.reason;
}

// Sorting makes the result independent of the order in the catalogue: "b.bin", "a.bin" and
// "a.bin", "b.bin" hash the same. Pointers are sorted, so the caller's list stays as it is and no
// record is copied.
std::string listenPruefsumme(const std::vector<Paketverzeichnis::Datei>& dateien) {
    std::vector<const Datei*> sortiert;
    sortiert.reserve(dateien.size());
    for (const Datei& datei : dateien) sortiert.push_back(&datei);
    // Stable, so paths that are equal in canonical form keep their list order instead of an
    // unspecified one.
    std::stable_sort(sortiert.begin(), sortiert.end(),
                     [](const Datei* a, const Datei* b) { return textVor(a->pfad, b->pfad); });
    base::Sha256 hasher;
    for (const Datei* datei : sortiert) {
        // The path enters the hash with its bytes as written; normalization affects only the
        // sorting. Separators, decimal size and final line feed are all hashed, so changing any of
        // them invalidates existing checksums.
        const std::string zeile =
            datei->sha256 + " " + std::to_string(datei->groesse) + " " + datei->pfad + "\n";
        hasher.update(base::asBytes(zeile));
    }
    auto digest = hasher.finish();
    return digest ? sha256Hex(*digest) : std::string();
}

bool kennungGueltig(std::string_view text) {
    // Every allowed character is one ASCII byte, so counting bytes counts characters; any other
    // byte fails anyway.
    if (text.empty() || text.size() > 64) return false;
    // Explicit ranges instead of the character functions of the C library, whose answer depends on
    // the locale. Upper-case letters and "_" fail.
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

bool enthaeltSteuerzeichen(std::string_view text) {
    // In UTF-8 the scalars below 32 and 127 are exactly these single bytes.
    return std::any_of(text.begin(), text.end(), [](char c) {
        // char may be signed: the first byte of "ä", C3, would then be negative and count as below
        // 32, so that ordinary letters were refused as control characters.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 32 || byte == 127;
    });
}

// The limit counts visible characters, not bytes: 300 times "ä" takes 600 bytes and passes.
// Counting clusters is costly, so it is done only when the byte length alone cannot settle it.
bool pfadGueltig(std::string_view text) {
    // The backslash is refused everywhere because Windows treats it as a separator, while the
    // split below knows only "/".
    if (text.empty() || text.front() == '/' || text.find('\\') != std::string_view::npos ||
        enthaeltSteuerzeichen(text))
        return false;
    // A text of at most 512 bytes has at most 512 characters.
    if (text.size() > 512 && zeichenBis(text, 512) > 512) return false;
    std::size_t anfang = 0;
    while (true) {
        const std::size_t ende = text.find('/', anfang);
        const std::string_view stueck =
            text.substr(anfang, ende == std::string_view::npos ? std::string_view::npos : ende - anfang);
        // Only whole pieces are refused: "a/../b" fails, "a/..b" passes. "a//b" and "a/" fail
        // through an empty piece, the latter because the search goes on after the final "/" and
        // finds nothing there.
        if (stueck.empty() || stueck == "." || stueck == "..") return false;
        if (ende == std::string_view::npos) return true;
        anfang = ende + 1;
    }
}

// 32 bytes give 64 digits. pruefe compares this text byte for byte with the catalogue's `sha256`,
// so the letter case of the digits matters.
std::string sha256Hex(const std::array<std::uint8_t, 32>& digest) {
    return base::toHex(digest);
}

}  // namespace tessora
