/*
 * Tests the report that turns a sentence log and a configuration into a JSON document. konfig()
 * and protokoll() supply the inputs; the report's constructor copies the log's entries, derives
 * the component texts and statistics and leaves out non-finite figures, and json() then encodes
 * what the fields hold at that moment. Because the fields stay writable, a bad number put in after
 * construction reaches the encoder and makes it fail. The tests of systemText() and
 * rechnerModell() pass in their text or file paths, so those results do not depend on the machine
 * that runs them.
 */
#include "NorvKamera/transcript/ZudadavizerBericht.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/HostClock.h"

namespace tessora {
namespace {

// A failed decode is reported without ending the test here, because gtest's fatal ASSERT macros
// cannot be used in a function that returns a value. The default configuration is returned then,
// so an empty result is never dereferenced.
ZudadavizerKonfig konfig() {
    auto decoded = decodeZudadavizerKonfig(nlohmann::json::parse(R"({"fassung": 2,
        "paar": "en-de", "kennzeichen": "~/k.png", "sprachen": {"de": {"stimme": "anna"}},
        "bausteine": {"A": {"stufe": "erkennen", "art": "helfer"},
                      "T": {"stufe": "uebersetzen", "art": "apple-translation"}},
        "weichen": {"standard": {"erkennen": ["A"], "vergleich": {"erkennen": "A"}}}})"));
    EXPECT_TRUE(decoded);
    return decoded ? *decoded : ZudadavizerKonfig{};
}

// The flag decides whether the log keeps the spoken texts. Both texts are written to the sentence
// either way, so a test with false shows that the log or the report drops them, not that they were
// missing from the start.
std::shared_ptr<SatzProtokoll> protokoll(bool texte) {
    auto log = std::make_shared<SatzProtokoll>(ZudadavizerKonfig::Pruefen{}, texte,
                                               "2026-03-01T14:05:09Z", std::nullopt,
                                               std::make_shared<base::ManualClock>());
    log->aktualisiere("hoeren", "en", "de", 1, [](SatzProtokoll::Satz& satz) {
        satz.textQuelle = "hello / world";
        satz.textZiel = "hallo – welt";
        satz.asrMs = 120;
        // In UTC this is 2026-03-01T14:05:09, the same instant as the run's start text above.
        satz.zeit = 1'772'373'909;
    });
    // No previous component is given (nullopt), as this is the first choice for the stage; the "A"
    // after it is what the report shows under "nach".
    log->notiereWechsel("hoeren", "en", "de", Stufe::erkennen, std::nullopt, "A", "Start");
    return log;
}

TEST(ZudadavizerBerichtTest, TheDocumentHoldsSortedKeysAndTextsOnlyWhenTheLogKeepsThem) {
    // The versions are joined to the configured components by key. "A" becomes "helfer: A 1.0",
    // "T" has no version and shows its kind alone, and "Z" is not configured and so does not
    // appear.
    const ZudadavizerBericht bericht(*protokoll(false), konfig(), {{"A", "A 1.0"}, {"Z", "?"}},
                                     1'772'373'909);
    EXPECT_EQ(bericht.bausteine,
              (std::map<std::string, std::string>{{"A", "helfer: A 1.0"},
                                                  {"T", "apple-translation"}}));
    const auto text = bericht.json();
    ASSERT_TRUE(text) << text.error();
    const auto json = nlohmann::json::parse(*text);
    std::string keys;
    // nlohmann::json keeps object keys sorted once parsed, so this loop proves which keys exist
    // but not their order in the text. The position check on the raw text further down covers the
    // order.
    for (const auto& [key, wert] : json.items()) keys += key + " ";
    // The full list is compared, so a key added to or removed from the document fails here until
    // this text is changed as well.
    EXPECT_EQ(keys, "app bausteine erstellt fassung format lauf macos paar rechner saetze texte "
                    "vergleiche wechsel weichen zusammenfassung ");
    EXPECT_EQ(json["format"], "tessora-dolmetscher-bericht");
    EXPECT_EQ(json["fassung"], 1);
    EXPECT_EQ(json["erstellt"], "2026-03-01T14:05:09Z");
    EXPECT_EQ(json["lauf"], "2026-03-01T14:05:09Z");
    EXPECT_EQ(json["texte"], false);
    ASSERT_EQ(json["saetze"].size(), 1U);
    EXPECT_FALSE(json["saetze"][0].contains("text_quelle"));
    EXPECT_EQ(json["saetze"][0]["asr_ms"], 120);
    EXPECT_EQ(json["wechsel"][0]["nach"], "A");
    EXPECT_EQ(json["weichen"]["standard"]["vergleich"]["erkennen"], "A");
    // Indented by two, key order sorted in the text itself.
    EXPECT_NE(text->find("\n  \"app\": "), std::string::npos);
    // Compares positions in the raw text, since the parsed object would be sorted in any case.
    EXPECT_LT(text->find("\"app\""), text->find("\"bausteine\""));

    const auto mitTexten = ZudadavizerBericht(*protokoll(true), konfig(), {}, 0).json();
    ASSERT_TRUE(mitTexten);
    // Non-ASCII and "/" as they are.
    EXPECT_NE(mitTexten->find("\"hello / world\""), std::string::npos);
    EXPECT_NE(mitTexten->find("\"hallo – welt\""), std::string::npos);
}

TEST(ZudadavizerBerichtTest, TheDocumentIsPrettyWithWholeRealsAsIntegersAndTheStatistics) {
    const auto log = protokoll(true);
    // The leading arguments and the number 1 are those protokoll() used, so this adds to the
    // sentence already there and the summary stays at one entry. A new number would make a second
    // sentence, as number 2 does in the non-finite test.
    log->aktualisiere("hoeren", "en", "de", 1, [](SatzProtokoll::Satz& satz) {
        satz.erkennen = "A";
        satz.vergleichErkennen = "B";
        satz.vergleichErkennenChrf = 80;
        satz.sicherheit = 0.5;
    });
    const ZudadavizerBericht bericht(*log, konfig(), {}, 1'772'373'909);
    ASSERT_EQ(bericht.zusammenfassung.size(), 1U);
    EXPECT_EQ(bericht.zusammenfassung[0].zeichen,
              (std::map<std::string, std::int64_t>{{"rot", 1}}));
    ASSERT_EQ(bericht.vergleiche.size(), 1U);
    const auto text = bericht.json();
    ASSERT_TRUE(text) << text.error();
    // Six spaces are three levels of two: the document, the "saetze" array and the sentence
    // object.
    EXPECT_NE(text->find("\n      \"asr_ms\": 120,\n"), std::string::npos) << *text;
    // The figures are doubles, and the library would write 120 as 120.0. The two searches cover a
    // value followed by a comma and one that ends its object; 0.5 keeps its fraction.
    EXPECT_EQ(text->find(".0,\n"), std::string::npos);
    EXPECT_EQ(text->find(".0\n"), std::string::npos);
    const auto json = nlohmann::json::parse(*text);
    EXPECT_EQ(json["zusammenfassung"][0]["sicherheit_p50"], 0.5);
    EXPECT_EQ(json["vergleiche"][0]["uebereinstimmung_p50"], 80);
    EXPECT_EQ(json["app"], "0.1.0 (1)");
    EXPECT_EQ(json["macos"], ZudadavizerBericht::systemText());
}

TEST(ZudadavizerBerichtTest, AnEmptyLogGivesACompleteDocument) {
    // The run's start is passed on as plain text, so "L" will do although it is no date.
    const SatzProtokoll leer(ZudadavizerKonfig::Pruefen{}, false, "L", std::nullopt,
                             std::make_shared<base::ManualClock>());
    const auto text = ZudadavizerBericht(leer, konfig(), {}, 0).json();
    ASSERT_TRUE(text);
    const auto json = nlohmann::json::parse(*text);
    for (const char* liste : {"saetze", "wechsel", "zusammenfassung", "vergleiche"}) {
        // An empty list must be written as []; null would not compare equal to an empty array.
        EXPECT_EQ(json[liste], nlohmann::json::array()) << liste;
    }
    EXPECT_NE(text->find("\"saetze\": [],"), std::string::npos);
}

// One NaN confidence or infinite time from an engine used to make the report unexportable.
TEST(ZudadavizerBerichtTest, NonFiniteEngineFiguresStillExport) {
    const auto log = protokoll(false);
    // Number 2 gives a second sentence, so index 1 below is the faulty one and index 0 is the
    // sound sentence from protokoll().
    log->aktualisiere("hoeren", "en", "de", 2, [](SatzProtokoll::Satz& satz) {
        satz.sicherheit = std::numeric_limits<double>::quiet_NaN();
        satz.asrMs = std::numeric_limits<double>::infinity();
        satz.abstandP50 = -std::numeric_limits<double>::infinity();
    });
    const auto text = ZudadavizerBericht(*log, konfig(), {}, 0).json();
    ASSERT_TRUE(text) << text.error();
    const auto json = nlohmann::json::parse(*text);
    // The keys are left out altogether rather than written as null, so a reader of the document
    // must treat them as optional.
    EXPECT_FALSE(json["saetze"][1].contains("sicherheit"));
    EXPECT_FALSE(json["saetze"][1].contains("asr_ms"));
}

TEST(ZudadavizerBerichtTest, TheSystemTextJoinsPrettyNameAndKernel) {
    // One row holds the content of an os-release file, the kernel release and the joined text
    // expected from them.
    struct Fall {
        const char* osRelease;
        const char* kernel;
        const char* text;
    };
    // The rows cover double, single and no quotes, escaped quotes inside the value, and missing
    // parts. ", " appears only when both halves exist: without a kernel the name stands alone,
    // without a name only "Linux 6.1" is left, and with neither the result is empty.
    const std::vector<Fall> faelle{
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
         "6.1.0-27-amd64", "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-27-amd64"},
        {"PRETTY_NAME='Einfach'\n", "6.1", "Einfach, Linux 6.1"},
        {"PRETTY_NAME=Ohne\n", "", "Ohne"},
        {"PRETTY_NAME=\"Mit \\\"Zitat\\\"\"\n", "1", "Mit \"Zitat\", Linux 1"},
        {"ID=debian\n", "6.1", "Linux 6.1"},
        {"", "", ""},
    };
    for (const Fall& fall : faelle) {
        EXPECT_EQ(ZudadavizerBericht::systemText(fall.osRelease, fall.kernel), fall.text)
            << fall.osRelease;
    }
}

TEST(ZudadavizerBerichtTest, TheMachineModelComesFromDmiElseTheDeviceTree) {
    namespace fs = std::filesystem;
    // The process id keeps test processes running at the same time out of each other's directory.
    const fs::path ordner =
        fs::temp_directory_path() / ("tessora-rechner-" + std::to_string(::getpid()));
    fs::create_directories(ordner);
    const fs::path dmi = ordner / "product_name";
    const fs::path baum = ordner / "model";
    { std::ofstream(baum, std::ios::binary) << std::string("Pi 4 Model B\0\0x", 16); }
    // The first path does not exist yet, so the device tree is read. Its 16 bytes are the 12 of
    // the name, two NULs, an "x" and the literal's own closing NUL; nothing from the first NUL on
    // may show up.
    EXPECT_EQ(ZudadavizerBericht::rechnerModell(dmi, baum), "Pi 4 Model B");
    { std::ofstream(dmi) << "  \n"; }  // empty once trimmed: the device tree is asked
    EXPECT_EQ(ZudadavizerBericht::rechnerModell(dmi, baum), "Pi 4 Model B");
    { std::ofstream(dmi, std::ios::binary) << " ThinkPad \xFF X1\n"; }
    // Now the first file has a name and wins over the device tree. Outer blanks are trimmed, and
    // the byte 0xFF, which is invalid in UTF-8, becomes U+FFFD so that the text can still go into
    // JSON.
    EXPECT_EQ(ZudadavizerBericht::rechnerModell(dmi, baum), "ThinkPad \uFFFD X1");
    EXPECT_EQ(ZudadavizerBericht::rechnerModell(ordner / "nichts", ordner / "nichts"), "");
    fs::remove_all(ordner);
}

TEST(ZudadavizerBerichtTest, ANumberJsonCannotHoldFailsTheEncoding) {
    ZudadavizerBericht bericht(*protokoll(false), konfig(), {}, 0);
    // Set after construction, so it passes by the constructor's filtering. The library alone would
    // write NaN as null, so json() has to notice it and return an error.
    bericht.saetze[0].asrMs = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(bericht.json());
    bericht.saetze[0].asrMs = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(bericht.json());
}

}  // namespace
}  // namespace tessora
