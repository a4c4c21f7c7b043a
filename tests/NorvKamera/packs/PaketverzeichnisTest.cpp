/*
 * Pins down the catalogue's data model: decoding from JSON, validation, lookups, and the text and
 * number rules beneath them. Decoding and validation are separate stages: decodePaketverzeichnis
 * checks presence and type and names the path of a failure, while pruefe judges the content of a
 * finished catalogue. The validation tests therefore build their catalogues in code from
 * beispielPaket and mitPaketen, and the reader tests alter a JSON document from katalogJson. The
 * tables start every case from a fresh value, so no change reaches the next case.
 */
#include "NorvKamera/packs/Paketverzeichnis.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/Digest.h"
#include "base/JsonWriter.h"

namespace tessora {
namespace {

using Datei = Paketverzeichnis::Datei;
using Paket = Paketverzeichnis::Paket;
using Fehler = Paketverzeichnis::Fehler;
using nlohmann::json;

// Digests are written as 64 lower-case hex digits. This one goes with entries of size 0, the next
// with the 3-byte entry.
const std::string leer = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string beispielListe = "c3c714339c3387e3ae9ae940ad7093938d8641a1e9436aad7afc26bab13b8988";

// The worked example: b.bin (3 bytes "abc") listed before a.txt (empty).
Paket beispielPaket(std::string id = "asr-de") {
    Paket paket;
    paket.id = std::move(id);
    paket.version = 3;
    paket.art = "erkennen";
    paket.titel = {{"de", "Erkennung Deutsch"}};
    paket.sprachen = {"de"};
    // Because the list is not in path order, a checksum that skipped the sorting would differ from
    // the expected one.
    paket.dateien = {{"b.bin", 3, abc}, {"a.txt", 0, leer}};
    // Has to equal the sum of the file sizes, here 3 + 0.
    paket.groesse = 3;
    paket.sha256 = beispielListe;
    paket.viridi = "CC-BY-4.0";
    paket.quelle = "Beispiel";
    paket.appBuild = 1;
    return paket;
}

// Leaves format and fassung at the values the type starts with. The unchanged example passes
// validation, so those values are acceptable ones.
Paketverzeichnis mitPaketen(std::vector<Paket> pakete) {
    Paketverzeichnis verzeichnis;
    verzeichnis.stand = "2025-10-01";
    verzeichnis.pakete = std::move(pakete);
    verzeichnis.zudadavizer = json::object();
    return verzeichnis;
}

// Folds success and failure into one string, so that a table can state either outcome in the same
// column.
std::string fehlerText(const Paketverzeichnis& verzeichnis) {
    const auto ergebnis = verzeichnis.pruefe();
    return ergebnis ? std::string("gültig") : ergebnis.error().description();
}

// The keys "neu", "unbekannt" and "weiteres" are unknown ones at three depths: file, pack and
// catalogue. The checksums "x" and "y" would not pass validation, which shows that the reader
// takes them as plain text. The optional namensnennung is absent.
json katalogJson() {
    return json::parse(R"({
        "format": "tessora-sprachpakete", "fassung": 1, "stand": "2025-10-01",
        "pakete": [{"id": "asr-de", "version": 3, "art": "erkennen", "titel": {"de": "D"},
                    "sprachen": ["de"], "groesse": 3, "sha256": "x",
                    "dateien": [{"pfad": "b.bin", "groesse": 3, "sha256": "y", "neu": 1}],
                    "viridi": "v", "quelle": "q", "app_build": 5, "unbekannt": [1]}],
        "paare": [{"fremd": "en", "eigen": "de", "pakete": ["asr-de"], "app_build": 0,
                   "comet": {"bleu": 0.5}}],
        "zudadavizer": {"a": 1}, "weiteres": true})");
}

TEST(PaketverzeichnisTest, ListChecksumOfTheWorkedExample) {
    EXPECT_EQ(listenPruefsumme(beispielPaket().dateien), beispielListe);
    EXPECT_EQ(fehlerText(mitPaketen({beispielPaket()})), "gültig");
    // the lines hashed in list order instead of path order
    Paket falsch = beispielPaket();
    // Same two lines, but with b.bin first. The digest is well-formed and covers the right files,
    // and still it must be refused because of the order.
    const std::string listenOrdnung = abc + " 3 b.bin\n" + leer + " 0 a.txt\n";
    falsch.sha256 = sha256Hex(base::sha256(base::asBytes(listenOrdnung)).value());
    EXPECT_EQ(fehlerText(mitPaketen({falsch})),
              "Paketverzeichnis fehlerhaft: asr-de: Prüfsumme der Liste");
    // The checksum is compared as text, so the same digest in capitals does not match.
    Paket grossGeschrieben = beispielPaket();
    for (char& c : grossGeschrieben.sha256) c = static_cast<char>(std::toupper(c));
    EXPECT_EQ(fehlerText(mitPaketen({grossGeschrieben})),
              "Paketverzeichnis fehlerhaft: asr-de: Prüfsumme der Liste");
}

TEST(PaketverzeichnisTest, ValidationRulesInTheirOrder) {
    struct Fall {
        const char* name;
        std::function<void(Paketverzeichnis&)> aendere;
        std::string erwartet;
    };
    // Opens the messages about faulty content. A catalogue that is too new has a message of its
    // own without this prefix.
    const std::string p = "Paketverzeichnis fehlerhaft: ";
    // Builds a change that appends an empty file under the given path and recomputes the list
    // checksum. Size 0 keeps the total at 3, so the path alone decides the outcome. The inner
    // lambda copies pfad because it runs long after the outer call has returned.
    const auto datei = [](std::string pfad) {
        return [pfad](Paketverzeichnis& v) {
            v.pakete[0].dateien.push_back({pfad, 0, leer});
            v.pakete[0].sha256 = listenPruefsumme(v.pakete[0].dateien);
        };
    };
    // The longest path that passes; one more character is refused.
    const std::string lang512(512, 'a');
    // Each case breaks a rule and expects the message of the first rule that fails. Where a change
    // also spoils the list checksum, as with the capital digit in a file's digest, the earlier
    // message has to win. That is how the table fixes the order of the checks as well as their
    // results. An older fassung, even a negative one, passes; a newer one does not.
    const Fall faelle[] = {
        {"gültig", [](auto&) {}, "gültig"},
        {"leer", [](auto& v) { v.pakete.clear(); }, "gültig"},
        {"format", [](auto& v) { v.format = "anders"; }, p + "format anders"},
        {"fassung 0", [](auto& v) { v.fassung = 0; }, "gültig"},
        {"fassung -5", [](auto& v) { v.fassung = -5; }, "gültig"},
        {"fassung 2", [](auto& v) { v.fassung = 2; },
         "Paketverzeichnis Fassung 2 ist neuer als diese App"},
        {"Kennung 64", [](auto& v) { v.pakete[0].id = std::string(64, 'a'); }, "gültig"},
        {"Kennung 65", [](auto& v) { v.pakete[0].id = std::string(65, 'a'); },
         p + "Kennung " + std::string(65, 'a')},
        {"Kennung groß", [](auto& v) { v.pakete[0].id = "Asr"; }, p + "Kennung Asr"},
        {"Kennung _", [](auto& v) { v.pakete[0].id = "a_b"; }, p + "Kennung a_b"},
        {"doppelt", [](auto& v) { v.pakete.push_back(v.pakete[0]); }, p + "doppelt: asr-de"},
        {"Version 0", [](auto& v) { v.pakete[0].version = 0; }, p + "asr-de: Version oder Dateien"},
        {"keine Dateien", [](auto& v) { v.pakete[0].dateien.clear(); },
         p + "asr-de: Version oder Dateien"},
        {"Pfad leer", datei(""), p + "asr-de: Datei "},
        {"Pfad absolut", datei("/x"), p + "asr-de: Datei /x"},
        {"Pfad \\", datei("a\\b"), p + "asr-de: Datei a\\b"},
        {"Pfad //", datei("a//b"), p + "asr-de: Datei a//b"},
        {"Pfad /-Ende", datei("a/"), p + "asr-de: Datei a/"},
        {"Pfad .", datei("./a"), p + "asr-de: Datei ./a"},
        {"Pfad ..", datei("a/../b"), p + "asr-de: Datei a/../b"},
        {"Pfad Tab", datei("a\tb"), p + "asr-de: Datei a\tb"},
        {"Pfad 512", datei(lang512), "gültig"},
        {"Pfad 513", datei(lang512 + "a"), p + "asr-de: Datei " + lang512 + "a"},
        {"Pfad doppelt", datei("b.bin"), p + "asr-de: Datei b.bin"},
        {"Pfad Punkte", datei(".a/a..b/..."), "gültig"},
        {"Größe -1",
         [](auto& v) {
             // The pack's total is lowered to 3 - 1 = 2, so the sum still agrees and the negative
             // size itself has to be the reason for the refusal.
             v.pakete[0].dateien[1].groesse = -1;
             v.pakete[0].groesse = 2;
         },
         p + "asr-de: Datei a.txt"},
        {"Digest groß", [](auto& v) { v.pakete[0].dateien[0].sha256[0] = 'B'; },
         p + "asr-de: Datei b.bin"},
        {"Größe Summe", [](auto& v) { v.pakete[0].groesse = 4; }, p + "asr-de: Größe"},
        {"Größe Überlauf",
         [](auto& v) {
             // INT64_MAX + 1 would wrap round to INT64_MIN, the very total set below. An addition
             // without an overflow check could take the two as equal. The checksum is stale here
             // too, so the size check has to come before it.
             v.pakete[0].dateien = {{"a", INT64_MAX, leer}, {"b", 1, leer}};
             v.pakete[0].groesse = INT64_MIN;
         },
         p + "asr-de: Größe"},
        {"Ordner", [](auto& v) { v.pakete[0].ordner = "modelle/asr/"; }, "gültig"},
        {"Ordner //", [](auto& v) { v.pakete[0].ordner = "modelle/asr//"; }, p + "asr-de: Ordner"},
        {"Ordner /", [](auto& v) { v.pakete[0].ordner = "/"; }, p + "asr-de: Ordner"},
        {"Ordner absolut", [](auto& v) { v.pakete[0].ordner = "/modelle"; }, p + "asr-de: Ordner"},
        {"Ordner leer", [](auto& v) { v.pakete[0].ordner = ""; }, p + "asr-de: Ordner"},
        {"Paar ohne Paket", [](auto& v) { v.paare.push_back({"en", "de", {"asr-de", "mt"}, 0}); },
         p + "Paar en-de: Paket mt fehlt"},
        {"Paar leer", [](auto& v) { v.paare.push_back({"en", "de", {}, 0}); }, "gültig"},
    };
    for (const Fall& fall : faelle) {
        // A new catalogue for each case, because aendere modifies it in place.
        Paketverzeichnis verzeichnis = mitPaketen({beispielPaket()});
        fall.aendere(verzeichnis);
        EXPECT_EQ(fehlerText(verzeichnis), fall.erwartet) << fall.name;
    }
    // the same path in two packs is fine
    EXPECT_EQ(fehlerText(mitPaketen({beispielPaket("a"), beispielPaket("b")})), "gültig");
    // Pairs are checked even when the catalogue has no packs at all.
    Paketverzeichnis ohnePakete = mitPaketen({});
    ohnePakete.paare.push_back({"en", "de", {"x"}, 0});
    EXPECT_EQ(fehlerText(ohnePakete), "Paketverzeichnis fehlerhaft: Paar en-de: Paket x fehlt");
}

TEST(PaketverzeichnisTest, ReaderTakesEveryRecordAndIgnoresUnknownKeys) {
    base::DecodeContext context;
    const auto verzeichnis = decodePaketverzeichnis(katalogJson(), context);
    ASSERT_TRUE(verzeichnis) << beschreibe(verzeichnis.error());
    EXPECT_EQ(verzeichnis->stand, "2025-10-01");
    ASSERT_EQ(verzeichnis->pakete.size(), 1U);
    EXPECT_EQ(verzeichnis->pakete[0].appBuild, 5);
    // An absent optional key is read as no value, not as an empty text.
    EXPECT_EQ(verzeichnis->pakete[0].namensnennung, std::nullopt);
    EXPECT_EQ(verzeichnis->pakete[0].dateien[0], (Datei{"b.bin", 3, "y"}));
    ASSERT_EQ(verzeichnis->paare.size(), 1U);
    EXPECT_EQ(verzeichnis->paare[0].comet, (std::map<std::string, double>{{"bleu", 0.5}}));
    EXPECT_EQ(verzeichnis->zudadavizer, json::parse(R"({"a": 1})"));
}

TEST(PaketverzeichnisTest, ReaderFailuresNameTheirPath) {
    // Each change is applied to a fresh copy of the JSON document, and the expected text starts
    // with the path of the offending value, array indices included.
    struct Fall {
        const char* name;
        std::function<void(json&)> aendere;
        std::string erwartet;  // empty: readable
    };
    // For a required field null counts as missing, while an optional one may be null or absent.
    // zudadavizer differs from both: the key must be there, but null is a permitted value. Whole
    // numbers go by value and not by spelling, so 3.0 is read as 3 and 3.5 is refused.
    const Fall faelle[] = {
        {"app_build im Paket", [](json& j) { j["pakete"][0].erase("app_build"); },
         "pakete[0].app_build fehlt"},
        {"app_build im Paar", [](json& j) { j["paare"][0].erase("app_build"); },
         "paare[0].app_build fehlt"},
        {"zudadavizer fehlt", [](json& j) { j.erase("zudadavizer"); }, "zudadavizer fehlt"},
        {"zudadavizer null", [](json& j) { j["zudadavizer"] = nullptr; }, ""},
        {"namensnennung null", [](json& j) { j["pakete"][0]["namensnennung"] = nullptr; }, ""},
        {"ohne comet", [](json& j) { j["paare"][0].erase("comet"); }, ""},
        {"version null", [](json& j) { j["pakete"][0]["version"] = nullptr; },
         "pakete[0].version fehlt"},
        {"version 3.5", [](json& j) { j["pakete"][0]["version"] = 3.5; },
         "pakete[0].version keine ganze Zahl"},
        {"version 3.0", [](json& j) { j["pakete"][0]["version"] = 3.0; }, ""},
        {"version Text", [](json& j) { j["pakete"][0]["version"] = "3"; },
         "pakete[0].version Text statt Zahl"},
        {"version true", [](json& j) { j["pakete"][0]["version"] = true; },
         "pakete[0].version Wahrheitswert statt Zahl"},
        {"groesse der Datei", [](json& j) { j["pakete"][0]["dateien"][0].erase("groesse"); },
         "pakete[0].dateien[0].groesse fehlt"},
        {"comet Text", [](json& j) { j["paare"][0]["comet"]["bleu"] = "x"; },
         "paare[0].comet.bleu Text statt Zahl"},
        {"fassung Text", [](json& j) { j["fassung"] = "1"; }, "fassung Text statt Zahl"},
    };
    for (const Fall& fall : faelle) {
        json j = katalogJson();
        fall.aendere(j);
        // A new context per case, so nothing from an earlier failure can show up in this path.
        base::DecodeContext context;
        const auto verzeichnis = decodePaketverzeichnis(j, context);
        if (fall.erwartet.empty()) {
            EXPECT_TRUE(verzeichnis) << fall.name << ": " << beschreibe(verzeichnis.error());
        } else {
            ASSERT_FALSE(verzeichnis) << fall.name;
            EXPECT_EQ(beschreibe(verzeichnis.error()), fall.erwartet) << fall.name;
        }
    }
    base::DecodeContext context;
    // The top level has to be an object; an array is refused even when it is empty.
    EXPECT_FALSE(decodePaketverzeichnis(json::array(), context));
}

TEST(PaketverzeichnisTest, PackRecordWritesInCatalogueKeyOrderAndReadsBack) {
    Paket paket = beispielPaket();
    // Setting the optional folder brings it into the output, where its slashes appear escaped as
    // \/ in the stored form.
    paket.ordner = "modelle/asr/";
    const std::string text = base::encodeStored(encode(paket)).value();
    EXPECT_TRUE(text.starts_with(R"({"id":"asr-de","version":3,"art":"erkennen","titel":)")) << text;
    EXPECT_TRUE(text.ends_with(R"("viridi":"CC-BY-4.0","quelle":"Beispiel","app_build":1,"ordner":"modelle\/asr\/"})"))
        << text;
    // An unset optional field is left out altogether instead of being written as null.
    EXPECT_EQ(text.find("namensnennung"), std::string::npos);
    base::DecodeContext context;
    const auto gelesen = decodePaket(json::parse(text), context);
    ASSERT_TRUE(gelesen);
    EXPECT_EQ(*gelesen, paket);
    // Shows that the comparison includes this optional field. Without that, the round trip above
    // could lose it unnoticed.
    paket.namensnennung = "N";
    EXPECT_FALSE(*gelesen == paket);
}

TEST(PaketverzeichnisTest, LookupsFolderAndTitles) {
    Paket paket = beispielPaket();
    // Without a folder of its own the path is built from id and version, "pakete/" + "asr-de" +
    // "/3/". A folder that is set replaces the whole path.
    EXPECT_EQ(paket.ordnerPfad(), "pakete/asr-de/3/");
    paket.ordner = "modelle/asr/";
    EXPECT_EQ(paket.ordnerPfad(), "modelle/asr/");
    // The title is sought in the wanted language, then in English, and the id is the last resort.
    // With only a German title, "fr" therefore gives the id; once an English one exists, it gives
    // that.
    EXPECT_EQ(paket.titelFuer("fr"), "asr-de");
    EXPECT_EQ(paket.titelFuer("de"), "Erkennung Deutsch");
    paket.titel["en"] = "Recognition German";
    EXPECT_EQ(paket.titelFuer("fr"), "Recognition German");

    Paketverzeichnis verzeichnis = mitPaketen({beispielPaket("a"), beispielPaket("b")});
    // The limit is inclusive: 120 and 0 pass a limit of 120, 121 is left out, and the order of the
    // list is kept.
    verzeichnis.paare = {{"a", "b", {}, 120}, {"c", "d", {}, 0}, {"e", "f", {}, 121}};
    const auto paare = verzeichnis.paareBis(120);
    ASSERT_EQ(paare.size(), 2U);
    EXPECT_EQ(paare[0].fremd, "a");
    EXPECT_EQ(paare[1].fremd, "c");
    // The lookup returns a pointer, null for an unknown id, so it has to be checked before it is
    // followed.
    ASSERT_NE(verzeichnis.paket("b"), nullptr);
    EXPECT_EQ(verzeichnis.paket("b")->id, "b");
    EXPECT_EQ(verzeichnis.paket("x"), nullptr);
}

TEST(PaketverzeichnisTest, TextRules) {
    EXPECT_TRUE(base::pruefsummeGueltig(leer));
    // One character short: 63 instead of 64.
    EXPECT_FALSE(base::pruefsummeGueltig(leer.substr(1)));
    std::string gross = leer;
    gross[0] = 'E';
    EXPECT_FALSE(base::pruefsummeGueltig(gross));
    // Both edges of the refused characters: 0x7f and, in the next line, 0x1f, the last one below
    // the space.
    EXPECT_TRUE(enthaeltSteuerzeichen("a\x7f"));
    EXPECT_TRUE(enthaeltSteuerzeichen("a\x1f"));
    EXPECT_FALSE(enthaeltSteuerzeichen("a\xc2\x80"));  // U+0080 passes
    // 512 characters of two bytes each pass, 513 fail
    std::string umlaute;
    // Gives 1024 bytes in 512 characters, so a limit counted in bytes would refuse this path.
    for (int i = 0; i < 512; ++i) umlaute += "ä";
    EXPECT_TRUE(pfadGueltig(umlaute));
    EXPECT_FALSE(pfadGueltig(umlaute + "ä"));
    std::array<std::uint8_t, 32> digest{};
    // A byte below 0x10 needs its leading zero. With it the text has 2 + 60 + 2 = 64 digits.
    digest[0] = 0x0a;
    digest[31] = 0xff;
    EXPECT_EQ(sha256Hex(digest), "0a" + std::string(60, '0') + "ff");
    // canonical composition: precomposed and decomposed ä are one text
    EXPECT_TRUE(textGleich("\xc3\xa4", "a\xcc\x88"));
    EXPECT_TRUE(textVor("a", "b"));
    EXPECT_FALSE(textVor("b", "a"));
}

// The stand form the catalogue tool writes sorts in time order as text.
TEST(PaketverzeichnisTest, StandTextsSortInTimeOrder) {
    // The texts first differ in the month, where "0" sorts before "1".
    EXPECT_TRUE(textVor("2025-09-30", "2025-10-01"));
    // A text sorts before any longer one that begins with it, so a bare date comes before a time
    // on the same day.
    EXPECT_TRUE(textVor("2025-10-01", "2025-10-01T08:00:00Z"));
}

TEST(JSONWertTest, SixKindsEqualityAndWholeNumbers) {
    const JSONWert wert = JSONWert::parse(R"([true, 1, "1", null, {"a": 2.5}])");
    // Has to hold before the elements are read by index.
    ASSERT_TRUE(wert.is_array());
    EXPECT_TRUE(wert[0].is_boolean());
    EXPECT_TRUE(wert[1].is_number());
    EXPECT_TRUE(wert[2].is_string());
    EXPECT_TRUE(wert[3].is_null());
    EXPECT_TRUE(wert[4].is_object());
    // Numbers keep their short form when written: 1 gains no decimal point and 2.5 keeps its own.
    EXPECT_EQ(base::encodeStored(nlohmann::ordered_json(wert)).value(),
              R"([true,1,"1",null,{"a":2.5}])");
    // A floating-point value without a fraction is written like an integer.
    EXPECT_EQ(base::encodeStored(nlohmann::ordered_json(800.0)).value(), "800");
    // Integer and floating-point numbers are equal when their values are, whereas a boolean never
    // equals a number.
    EXPECT_EQ(JSONWert(1), JSONWert(1.0));
    EXPECT_NE(JSONWert(1), JSONWert(true));
    // Objects compare by content, whatever the order of their keys.
    EXPECT_EQ(JSONWert::parse(R"({"a":1,"b":2})"), JSONWert::parse(R"({"b":2,"a":1})"));
    // Only string values go through the function. The key "pfad" stays in lower case, while its
    // value becomes "X".
    const JSONWert ersetzt = ersetzeTexte(JSONWert::parse(R"({"pfad": "x"})"), [](const std::string& t) {
        std::string gross = t;
        for (char& c : gross) c = static_cast<char>(std::toupper(c));
        return gross;
    });
    EXPECT_EQ(ersetzt, JSONWert::parse(R"({"pfad": "X"})"));
}

}  // namespace
}  // namespace tessora
