// Turning a configuration entry into a helper's command line, and the values read from its lines.

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "NorvKamera/interpreter/HelferOrte.h"
#include "NorvKamera/interpreter/HelferProzess.h"
#include "NorvKamera/interpreter/HelferWerte.h"
#include "base/Utf8.h"

namespace tessora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Gives each test its own directory tree with two permitted folders, "helfer" and "paket", and a
// forbidden one, "fremd". HOME points at the tree's root while a test runs, so "~" resolves inside
// it.
class HelferAufruf : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep tests that run at the same time out of each other's trees.
        wurzel = fs::temp_directory_path() /
                 ("helfer-aufruf-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears whatever an earlier run with the same process id may have left.
        fs::remove_all(wurzel);
        fs::create_directories(wurzel / "helfer");
        fs::create_directories(wurzel / "paket" / "modell");
        fs::create_directories(wurzel / "fremd");
        programm = wurzel / "helfer" / "aurello";
        ausfuehrbar(programm);
        ausfuehrbar(wurzel / "fremd" / "python");
        // Exists in a permitted folder but is not executable, so it serves both as a valid file
        // argument and as a program that must be refused.
        std::ofstream(wurzel / "helfer" / "daten.txt") << "x";
        // The link lies in a permitted folder while its target does not; a check of the written
        // path alone would let it through.
        fs::create_symlink(wurzel / "fremd" / "python", wurzel / "helfer" / "python");
        // Must follow the creation of the folders, because setze drops those that do not exist.
        orte.setze({wurzel / "helfer", wurzel / "paket"});
        // Copied into a string because the setenv below may invalidate the pointer that getenv
        // returned.
        vorherHome = std::getenv("HOME") ? std::getenv("HOME") : "";
        ::setenv("HOME", wurzel.c_str(), 1);
    }
    void TearDown() override {
        ::setenv("HOME", vorherHome.c_str(), 1);
        fs::remove_all(wurzel);
    }
    static void ausfuehrbar(const fs::path& pfad) {
        // The temporary stream is closed at the end of this statement, so the content is on file
        // before the mode is changed.
        std::ofstream(pfad) << "#!/bin/sh\n";
        fs::permissions(pfad, fs::perms::owner_all);
    }
    // The smallest entry that resolves without error, so a test that changes one field sees the
    // effect of that field alone.
    ZudadavizerKonfig::Baustein eintrag() const {
        ZudadavizerKonfig::Baustein b;
        b.stufe = Stufe::erkennen;
        b.art = "helfer";
        b.programm = programm.string();
        return b;
    }

    fs::path wurzel;
    fs::path programm;
    std::string vorherHome;
    HelferOrte orte;
};

TEST_F(HelferAufruf, ArgumenteMitPlatzhalternUndVergleich) {
    auto b = eintrag();
    // Placeholders work in the program path as well; {ordner} becomes "helfer" from the
    // direction's values.
    b.programm = (wurzel / "{ordner}" / "aurello").string();
    // {quelle} becomes "deu" because the direction's value overrides the language code, while
    // {ziel} and {richtung} have no such value and give "en" and "de-en". A brace that is never
    // closed stays as written, and a leading "~/" is replaced by HOME.
    b.argumente = {"--sprache", "{quelle}", "--paar", "{richtung}", "--ziel={ziel}",
                   "{modell}/", "--offen{", "~/helfer/daten.txt"};
    b.argumenteVergleich = {"--vergleich", "1"};
    b.richtungen = std::map<std::string, std::map<std::string, std::string>>{
        {"de-en", {{"quelle", "deu"}, {"ordner", "helfer"}, {"modell", (wurzel / "paket/modell").string()}}}};

    const auto aufruf = HelferProzess::loeseAuf(b, "de", "en", false, orte);
    ASSERT_TRUE(aufruf) << aufruf.error().errorDescription();
    // The program comes back with its links resolved, so the expected path has to be canonical
    // too: the temporary directory may itself lie behind a link.
    EXPECT_EQ(aufruf->programm, fs::canonical(programm));
    const std::vector<std::string> erwartet = {
        "--sprache", "deu", "--paar", "de-en", "--ziel=en", (wurzel / "paket/modell").string() + "/",
        "--offen{", (wurzel / "helfer/daten.txt").string()};
    EXPECT_EQ(aufruf->argumente, erwartet);

    // Comparison arguments are appended after the regular ones and do not replace them.
    const auto vergleich = HelferProzess::loeseAuf(b, "de", "en", true, orte);
    ASSERT_TRUE(vergleich);
    auto mitVergleich = erwartet;
    mitVergleich.insert(mitVergleich.end(), {"--vergleich", "1"});
    EXPECT_EQ(vergleich->argumente, mitVergleich);
}

// Each case spoils the valid entry from eintrag() and names the one error expected. Where an entry
// has two faults, the error shows which check comes first.
TEST_F(HelferAufruf, FehlerInDerReihenfolgeDerPruefung) {
    struct Fall {
        std::string name;
        // Takes the entry by reference, so the change lands in the loop's own copy.
        std::function<void(ZudadavizerKonfig::Baustein&)> aendere;
        ZudadavizerFehler fehler;
    };
    const std::string w = wurzel.string();
    // The first case has both an empty program and an unsupported language, and the program error
    // wins. "fremd/python" is executable, so only its location can be the reason for refusal. The
    // link case reports the path as configured, not its target. A path glued to an option, as in
    // "--m=/…/nichts", is not checked for existence.
    const Fall faelle[] = {
        {"leeres programm vor dem Paar",
         [](auto& b) {
             b.programm = "";
             b.sprachen = std::vector<std::string>{"fr"};
         },
         ZudadavizerFehler::konfig("„programm“ fehlt")},
        {"ohne programm", [](auto& b) { b.programm.reset(); },
         ZudadavizerFehler::konfig("„programm“ fehlt")},
        {"falsche Sprache", [](auto& b) { b.sprachen = std::vector<std::string>{"fr"}; },
         ZudadavizerFehler::baustein("kann de→en nicht (laut Einstellungsdatei)")},
        {"unbekannter Platzhalter", [](auto& b) { b.argumente = {"--a", "x{modell}y"}; },
         ZudadavizerFehler::baustein("Platzhalter {modell} ohne Wert für de-en")},
        {"übrig gebliebener Ordnerplatzhalter", [](auto& b) { b.programm = "{helfer}/aurello"; },
         ZudadavizerFehler::baustein("Platzhalter {helfer} ohne Wert für de-en")},
        {"fehlende Datei", [&](auto& b) { b.argumente = {w + "/nichts.onnx"}; },
         ZudadavizerFehler::baustein("Modell oder Datei fehlt: " + w + "/nichts.onnx")},
        {"angeklebter Pfad bleibt ungeprüft", [&](auto& b) { b.argumente = {"--m=" + w + "/nichts"}; },
         ZudadavizerFehler{}},
        {"fehlendes Programm", [&](auto& b) { b.programm = w + "/helfer/weg"; },
         ZudadavizerFehler::baustein("Modell oder Datei fehlt: " + w + "/helfer/weg")},
        {"nicht ausführbar", [&](auto& b) { b.programm = w + "/helfer/daten.txt"; },
         ZudadavizerFehler::baustein("Programm nicht ausführbar: " + w + "/helfer/daten.txt")},
        {"relatives Programm", [](auto& b) { b.programm = "aurello"; },
         ZudadavizerFehler::baustein("Programm nicht ausführbar: aurello")},
        {"Programm außerhalb der Pakete", [&](auto& b) { b.programm = w + "/fremd/python"; },
         ZudadavizerFehler::baustein("Programm nicht aus einem installierten Paket: " + w +
                                     "/fremd/python")},
        {"Verweis aus dem Helferordner hinaus", [&](auto& b) { b.programm = w + "/helfer/python"; },
         ZudadavizerFehler::baustein("Programm nicht aus einem installierten Paket: " + w +
                                     "/helfer/python")},
        {"Ladevariable", [](auto& b) { b.umgebung = {{"LD_PRELOAD", "/x.so"}}; },
         ZudadavizerFehler::baustein("Umgebungsvariable „LD_PRELOAD“ nicht erlaubt")},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.name);
        auto b = eintrag();
        fall.aendere(b);
        const auto aufruf = HelferProzess::loeseAuf(b, "de", "en", false, orte);
        // An empty error text marks a case that must resolve successfully.
        if (fall.fehler.text.empty()) {
            EXPECT_TRUE(aufruf);
            continue;
        }
        ASSERT_FALSE(aufruf);
        EXPECT_EQ(aufruf.error(), fall.fehler);
    }
}

// Guards against a value that holds its own placeholder: expansion stops instead of looping.
TEST_F(HelferAufruf, SetzeEinEndetBeiSichSelbstEnthaltendemWert) {
    // "a" grows with each replacement, while "b" and "c" turn into each other without growing, so
    // a limit on length alone would not stop the second.
    const HelferProzess::Platzhalter karte{
        {"a", "x{a}"}, {"b", "{c}"}, {"c", "{b}"}, {"tief", "{d}{d}"}, {"d", "e"}};
    for (const std::string text : {"{a}", "{b}"}) {
        const auto ergebnis = HelferProzess::setzeEin(text, karte, "de", "en");
        ASSERT_FALSE(ergebnis);
        // Only the beginning and end of the message are compared, since in the b/c cycle either
        // name could be the one left when expansion stops.
        EXPECT_EQ(ergebnis.error().text.substr(0, 11), "Platzhalter");
        EXPECT_TRUE(ergebnis.error().text.ends_with("} endet nicht für de-en"));
    }
    EXPECT_EQ(HelferProzess::setzeEin("{a}", {{"a", "x{a}"}}, "de", "en").error(),
              ZudadavizerFehler::baustein("Platzhalter {a} endet nicht für de-en"));
    // Nesting and repetition are allowed as long as they end: {tief} becomes {d}{d} and then "ee".
    // The unclosed "{ziel" is kept literally.
    EXPECT_EQ(*HelferProzess::setzeEin("{tief}-{ziel", karte, "de", "en"), "ee-{ziel");
}

TEST_F(HelferAufruf, HelferOrteVergleichenEchtePfade) {
    EXPECT_TRUE(orte.erlaubt(fs::canonical(programm)));
    // The permitted folder itself is not a permitted program; only paths below it are.
    EXPECT_FALSE(orte.erlaubt(fs::canonical(wurzel / "helfer")));
    EXPECT_FALSE(orte.erlaubt(fs::canonical(wurzel / "fremd" / "python")));
    // Shares the leading characters "helfer" with a permitted folder but is a different name, so a
    // plain string prefix test would wrongly accept it. Only the root is made canonical because
    // "helferlein" does not exist.
    EXPECT_FALSE(orte.erlaubt(fs::canonical(wurzel) / "helferlein"));
    // setze replaces the earlier list. As the only new folder does not exist, the list ends up
    // empty and even the program accepted above is refused.
    orte.setze({wurzel / "gibt-es-nicht"});
    EXPECT_TRUE(orte.ordner().empty());
    EXPECT_FALSE(orte.erlaubt(fs::canonical(programm)));
    EXPECT_EQ(HelferOrte::helferOrdner().filename(), "tessora");
    EXPECT_EQ(HelferOrte::helferOrdner().parent_path().filename(), "libexec");
}

TEST(HelferWerte, Utf8MitErsatzzeichen) {
    const std::string ersatz = "\xEF\xBF\xBD";
    // One replacement stands for each maximal invalid piece: a truncated but so far valid sequence
    // gives one, whereas F4 90 80 80 gives four because 90 cannot follow F4. The literal "a\xFF"
    // is split before "b", which would otherwise be read as another hex digit. The last case
    // passes its length explicitly so that the NUL byte is kept.
    const std::pair<std::string, std::string> faelle[] = {
        {"Grüße €😀", "Grüße €😀"},
        {"a\xFF" "b", "a" + ersatz + "b"},
        {"\xC3", ersatz},                                      // cut at the end
        {"\xE2\x82", ersatz},                                  // one maximal subpart
        {"\xE2\x82x", ersatz + "x"},
        {"\xC0\x80", ersatz + ersatz},                         // overlong
        {"\xED\xA0\x80", ersatz + ersatz + ersatz},            // surrogate
        {"\xF4\x90\x80\x80", ersatz + ersatz + ersatz + ersatz},  // above U+10FFFF
        {std::string("a\0b\r", 4), std::string("a\0b\r", 4)},
    };
    for (const auto& [roh, text] : faelle) EXPECT_EQ(base::alsUtf8(roh), text);
}

TEST(HelferWerte, ZahlenUndTexteDerZeilen) {
    // Covers the types a helper's line may hold. Booleans count as 1 and 0, but a number written
    // as text is not converted.
    const json objekt = {{"wahr", true},        {"falsch", false}, {"bruch", 2.9},
                         {"minus", -2.9},       {"gross", 1e300},  {"text", "3"},
                         {"max", INT64_MAX},    {"zuGross", 18446744073709551615ULL},
                         {"grenze", 9.2233720368547758e18}, {"null", nullptr}};
    EXPECT_EQ(helferZahl(objekt, "wahr"), 1.0);
    EXPECT_EQ(helferZahl(objekt, "falsch"), 0.0);
    EXPECT_EQ(helferZahl(objekt, "text"), std::nullopt);
    EXPECT_EQ(helferZahl(objekt, "null"), std::nullopt);
    EXPECT_EQ(helferZahl(objekt, "fehlt"), std::nullopt);
    EXPECT_EQ(helferGanzzahl(objekt, "wahr"), 1);
    // Fractions are cut towards zero, so -2.9 gives -2 and not -3.
    EXPECT_EQ(helferGanzzahl(objekt, "bruch"), 2);
    EXPECT_EQ(helferGanzzahl(objekt, "minus"), -2);
    EXPECT_EQ(helferGanzzahl(objekt, "gross"), std::nullopt);
    EXPECT_EQ(helferGanzzahl(objekt, "max"), INT64_MAX);
    // An unsigned value above INT64_MAX is refused instead of wrapping to a negative number.
    EXPECT_EQ(helferGanzzahl(objekt, "zuGross"), std::nullopt);
    // This double is exactly 2^63, one more than INT64_MAX. INT64_MAX converted to double rounds
    // up to the same value, so a "not greater than" comparison would let it into an undefined
    // cast.
    EXPECT_EQ(helferGanzzahl(objekt, "grenze"), std::nullopt);
    EXPECT_EQ(helferText(objekt, "text"), "3");
    EXPECT_EQ(helferText(objekt, "bruch"), std::nullopt);
    // A value that is not an object yields nothing instead of throwing.
    EXPECT_EQ(helferGanzzahl(json::array({1}), "x"), std::nullopt);
}

// The decoded bytes are read as little-endian 32-bit floats: 00 00 80 3F is 0x3F800000, which is
// 1.0.
TEST(HelferWerte, PcmAusStrengemBase64) {
    const auto eins = pcmAusBase64("AACAPw==");  // 00 00 80 3F
    ASSERT_TRUE(eins);
    EXPECT_EQ(*eins, std::vector<float>{1.0f});
    const auto zwei = pcmAusBase64("AACAvwAAAAA=");
    ASSERT_TRUE(zwei);
    EXPECT_EQ(*zwei, (std::vector<float>{-1.0f, 0.0f}));
    EXPECT_EQ(pcmAusBase64(""), std::vector<float>{});
    // Bytes after the last whole sample are ignored; fewer than four give no samples.
    EXPECT_EQ(pcmAusBase64("Zg=="), std::vector<float>{});
    // Five bytes make one sample, and the fifth is dropped.
    const auto fuenf = pcmAusBase64("AACAPwA=");  // 00 00 80 3F 00
    ASSERT_TRUE(fuenf);
    EXPECT_EQ(*fuenf, std::vector<float>{1.0f});
    // In turn: missing padding, a trailing newline, a space inside, and a last character whose
    // unused bits are not zero ("x" is 110001, of which only the first two bits carry data).
    for (const char* kaputt : {"AACAPw", "AACAPw==\n", "AA CAPw==", "AACAPx=="})
        EXPECT_EQ(pcmAusBase64(kaputt), std::nullopt) << kaputt;
}

}  // namespace
}  // namespace tessora
