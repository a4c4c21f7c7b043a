/*
 * Checks how SatzProtokoll gathers one record per direction and sentence number, scores and marks
 * it, attaches comparison words by time, and moves it as a JSON line to a log file. Most tests
 * build a log through the fixture, feed it with aktualisiere and the notiere calls, and read back
 * either the memory copy or the file. Writing has two stages: schreibe appends records older than
 * the given age and keeps younger ones in a journal beside the file, until a write with age 0
 * takes them too. Encoding, decoding and time conversion are static and are tested without a log.
 * Limits are pinned by values on and just beyond them, so changing a threshold in the class means
 * changing the numbers here.
 */
#include "NorvKamera/transcript/SatzProtokoll.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/DecodeContext.h"
#include "base/JsonReading.h"
#include "base/JsonWriter.h"
#include "base/Log.h"

namespace tessora {
namespace {

namespace fs = std::filesystem;

// Gives each test its own directory and a manual clock. The logs a test creates share both, so a
// second log on the same path acts like a later run of the program.
class SatzProtokollTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id plus test name keeps test processes that run at the same time out of each
        // other's files.
        ordner = fs::temp_directory_path() /
                 ("tessora-satzprotokoll-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a directory left by an aborted run could otherwise add its
        // lines to this one.
        fs::remove_all(ordner);
    }
    void TearDown() override { fs::remove_all(ordner); }

    // The arguments stand for what varies between runs: whether texts go into the lines, how lines
    // are appended, and the run label in "lauf". An empty anhaengen leaves the appending to the
    // class.
    std::shared_ptr<SatzProtokoll> mitDatei(bool texte = true,
                                            SatzProtokoll::Anhaengen anhaengen = {},
                                            std::string lauf = "2026-03-01T14:05:09Z") {
        return std::make_shared<SatzProtokoll>(ZudadavizerKonfig::Pruefen{}, texte,
                                               std::move(lauf), datei(), uhr,
                                               std::move(anhaengen));
    }
    // With no path there is nothing to write to, which suits the tests that look at records in
    // memory.
    std::shared_ptr<SatzProtokoll> ohneDatei() {
        return std::make_shared<SatzProtokoll>(ZudadavizerKonfig::Pruefen{}, true, "lauf",
                                               std::nullopt, uhr);
    }
    // SetUp does not create "tief", so a first write succeeds only if the log creates missing
    // parent directories itself.
    fs::path datei() const { return ordner / "tief" / "saetze.jsonl"; }

    std::vector<nlohmann::json> zeilen() const { return zeilenIn(datei()); }
    // A missing file gives an empty vector, because the first getline already fails. A line that
    // does not parse fails the test but is skipped, so the caller's size check still runs. It
    // takes a path so that the journal can be read the same way.
    static std::vector<nlohmann::json> zeilenIn(const fs::path& pfad) {
        std::ifstream in(pfad);
        std::vector<nlohmann::json> result;
        for (std::string zeile; std::getline(in, zeile);) {
            auto json = base::parseJson(zeile);
            EXPECT_TRUE(json) << zeile;
            if (json) result.push_back(*json);
        }
        return result;
    }

    // Time stands still unless a test moves it, so a recorded time can be compared exactly with
    // wallTime().
    std::shared_ptr<base::ManualClock> uhr = std::make_shared<base::ManualClock>();
    fs::path ordner;
};

// Setting zeit is what makes a record eligible for schreibe; the two texts let tests see whether
// they reach the line.
void mitZeit(SatzProtokoll& protokoll, const std::string& kanal, std::int64_t satz, double zeit) {
    protokoll.aktualisiere(kanal, "en", "de", satz, [&](SatzProtokoll::Satz& s) {
        s.zeit = zeit;
        s.textQuelle = "hello";
        s.textZiel = "hallo";
    });
}

// Both directions use number 3, so the number alone cannot identify a record. The third call must
// find the first record again and add to it, which is why erkennen is still "A" beside the new
// word count.
TEST_F(SatzProtokollTest, RecordsAreKeyedByDirectionAndNumber) {
    const auto protokoll = ohneDatei();
    protokoll->aktualisiere("hoeren", "en", "de", 3, [](SatzProtokoll::Satz& s) { s.erkennen = "A"; });
    protokoll->aktualisiere("sprechen", "de", "en", 3, [](SatzProtokoll::Satz& s) { s.erkennen = "B"; });
    protokoll->aktualisiere("hoeren", "en", "de", 3, [](SatzProtokoll::Satz& s) { s.woerterQuelle = 2; });
    ASSERT_EQ(protokoll->saetze().size(), 2U);
    const auto hoeren = protokoll->satz("hoeren", 3);
    ASSERT_TRUE(hoeren);
    EXPECT_EQ(hoeren->richtung, "en-de");
    EXPECT_EQ(hoeren->erkennen, "A");
    EXPECT_EQ(hoeren->woerterQuelle, 2);
    EXPECT_EQ(protokoll->satz("sprechen", 3)->richtung, "de-en");
}

TEST_F(SatzProtokollTest, ANewRecordEncodesItsTenFixedKeys) {
    const auto protokoll = ohneDatei();
    protokoll->aktualisiere("hoeren", "en", "de", 0, [](SatzProtokoll::Satz&) {});
    const nlohmann::ordered_json json = SatzProtokoll::encode(protokoll->saetze().front());
    std::vector<std::string> keys;
    for (const auto& [key, wert] : json.items()) keys.push_back(key);
    // Sorted here because this test is about which keys exist. Their order in the written line is
    // checked on the line's text elsewhere.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"kanal", "markiert", "quelle", "richtung", "rueck",
                                              "satz", "woerter_quelle", "woerter_ziel", "zeichen",
                                              "ziel"}));
    EXPECT_EQ(json["rueck"], "offen");
}

TEST_F(SatzProtokollTest, BackTranslationIsKeptOnlyWithASourceText) {
    struct Fall {
        bool mitQuelle;
        std::optional<std::string> rueck;
        std::string zustand;
        std::optional<std::string> textRueck;
    };
    // The outcome depends on two things: a source text to compare with and a back translation at
    // all. If either is missing the state becomes "verworfen" and no text is stored, even when one
    // was handed over.
    const std::vector<Fall> faelle{
        {true, "hello there", "ok", "hello there"},
        {true, std::nullopt, "verworfen", std::nullopt},
        {false, "hello there", "verworfen", std::nullopt},
    };
    for (const Fall& fall : faelle) {
        const auto protokoll = ohneDatei();
        protokoll->aktualisiere("hoeren", "en", "de", 1, [&](SatzProtokoll::Satz& s) {
            if (fall.mitQuelle) s.textQuelle = "hello";
        });
        protokoll->notiereRueck("hoeren", 1, fall.rueck);
        protokoll->notiereRueck("hoeren", 9, fall.rueck);  // unknown: ignored
        const auto satz = protokoll->satz("hoeren", 1);
        EXPECT_EQ(satz->rueck, fall.zustand);
        EXPECT_EQ(satz->textRueck, fall.textRueck);
        // The note for number 9 must not have created a record of its own.
        EXPECT_EQ(protokoll->saetze().size(), 1U);
    }
}

// For a sentence from 10.0 to 12.0 the accepted word times run from 9.6 to 12.8, that is 0.4 s
// before the start to 0.8 s after the end, both ends included. 9.59 and 12.81 fall just outside.
// The fourth value of each word is the time that is compared.
TEST_F(SatzProtokollTest, ComparisonWordsGoToTheSentencesWhoseTimesTheyFit) {
    const auto protokoll = ohneDatei();
    protokoll->aktualisiere("hoeren", "en", "de", 0, [](SatzProtokoll::Satz& s) {
        s.euVon = 10.0;
        s.euBis = 12.0;
    });
    protokoll->notiereVergleichsWoerter(
        "hoeren", "D",
        {{"zu-frueh", 0, 0, 9.59, {}}, {"rand-vorn", 0, 0, 9.6, {}}, {"mitte", 0, 0, 11, {}},
         {"rand-hinten", 0, 0, 12.8, {}}, {"zu-spaet", 0, 0, 12.81, {}}});
    auto satz = protokoll->satz("hoeren", 0);
    EXPECT_EQ(satz->vergleichErkennen, "D");
    EXPECT_EQ(satz->textVergleichErkennen, "rand-vorn mitte rand-hinten");

    // Words more than 120 s older than the newest are gone for a sentence recorded later.
    protokoll->notiereVergleichsWoerter("hoeren", "D", {{"spaet", 0, 0, 140, {}}});
    // This sentence spans 9 to 12, so the earlier words at 9.59 to 12.8 would fit its window if
    // they were still held. With the newest word at 140, everything before 20 is gone, hence no
    // text.
    protokoll->aktualisiere("hoeren", "en", "de", 1, [](SatzProtokoll::Satz& s) {
        s.euVon = 9.0;
        s.euBis = 12.0;
    });
    // Runs the matching again without bringing new words, as needed when a sentence is recorded
    // after its words arrived.
    protokoll->notiereVergleich("hoeren");
    EXPECT_FALSE(protokoll->satz("hoeren", 1)->textVergleichErkennen);
    // Another direction's words never reach this one.
    protokoll->notiereVergleich("sprechen");
}

// Follows three records through three writes: the age limit is strict, a record without zeit is
// not taken, and a written record is not written again.
TEST_F(SatzProtokollTest, WritesFinishedRecordsOnceAsSortedLinesAndAppends) {
    const auto protokoll = mitDatei();
    const double bis = 1'700'000'100.0;
    mitZeit(*protokoll, "hoeren", 0, bis - 20.0);    // exactly 20 s: not yet
    mitZeit(*protokoll, "hoeren", 1, bis - 20.001);  // a millisecond older: taken
    protokoll->aktualisiere("hoeren", "en", "de", 2, [](SatzProtokoll::Satz&) {});  // no zeit

    // The first argument is the reference time, the second the age in seconds a record must
    // exceed. An age of exactly 20 stays back, 20.001 goes.
    protokoll->schreibe(bis, 20);
    auto gelesen = zeilen();
    ASSERT_EQ(gelesen.size(), 1U);
    EXPECT_EQ(gelesen[0]["lauf"], "2026-03-01T14:05:09Z");
    EXPECT_EQ(gelesen[0]["satz"]["satz"], 1);
    EXPECT_EQ(gelesen[0]["satz"]["zeit"], SatzProtokoll::isoZeit(bis - 20.001));
    EXPECT_FALSE(gelesen[0]["satz"].contains("eu_von"));

    // Age 0 is the final write and picks up record 0. It lands after record 1 because the file is
    // in order of writing, not of sentence number.
    protokoll->schreibe(bis, 0);
    gelesen = zeilen();
    ASSERT_EQ(gelesen.size(), 2U);
    EXPECT_EQ(gelesen[1]["satz"]["satz"], 0);
    // Much later nothing is added: records 0 and 1 are already marked as written, and record 2
    // still has no zeit.
    protokoll->schreibe(bis + 100, 0);
    EXPECT_EQ(zeilen().size(), 2U);

    // The line itself: compact, keys sorted, "lauf" first.
    std::ifstream in(datei());
    std::string erste;
    std::getline(in, erste);
    // "kanal" comes first inside the record because the optional keys that sort before it, such as
    // "asr_ms", are absent here.
    EXPECT_TRUE(erste.starts_with(R"({"lauf":"2026-03-01T14:05:09Z","satz":{"kanal":"hoeren",)"))
        << erste;
}

// The text switch applies when the line is made, not when the record is stored, so the display can
// still use the texts.
TEST_F(SatzProtokollTest, WithoutTextsTheLinesLeaveThemOutButMemoryKeepsThem) {
    const auto protokoll = mitDatei(false);
    mitZeit(*protokoll, "hoeren", 0, 1.0);
    protokoll->schreibe(100, 0);
    const auto gelesen = zeilen();
    ASSERT_EQ(gelesen.size(), 1U);
    EXPECT_FALSE(gelesen[0]["satz"].contains("text_quelle"));
    EXPECT_FALSE(gelesen[0]["satz"].contains("text_ziel"));
    EXPECT_EQ(protokoll->satz("hoeren", 0)->textQuelle, "hello");
}

TEST_F(SatzProtokollTest, WithoutFileNothingIsTakenOrMarked) {
    const auto protokoll = ohneDatei();
    mitZeit(*protokoll, "hoeren", 0, 1.0);
    protokoll->schreibe(100, 0);
    // Marking the record here would claim a line that does not exist anywhere.
    EXPECT_FALSE(protokoll->satz("hoeren", 0)->geschrieben);
}

// Filling up to the limit drops nothing; the next new record does. The limit is 20000, so a
// quarter is 5000: numbers 0 to 4999 go, 15000 stay, and with the new one there are 15001.
TEST_F(SatzProtokollTest, AtTheLimitTheOldestQuarterGoes) {
    const auto protokoll = ohneDatei();
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(SatzProtokoll::hoechstens); ++i) {
        protokoll->aktualisiere("hoeren", "en", "de", i, [](SatzProtokoll::Satz&) {});
    }
    protokoll->aktualisiere("hoeren", "en", "de", 99999, [](SatzProtokoll::Satz&) {});
    const auto saetze = protokoll->saetze();
    ASSERT_EQ(saetze.size(), 15001U);
    EXPECT_EQ(saetze.front().satz, 5000);
    EXPECT_EQ(saetze.back().satz, 99999);
    EXPECT_FALSE(protokoll->satz("hoeren", 4999));
    // Finding 5000 again shows that lookup still hits the right record after the remaining ones
    // moved up by 5000 places. A stale position would change another record or create a second
    // one.
    protokoll->aktualisiere("hoeren", "en", "de", 5000, [](SatzProtokoll::Satz& s) { s.vorlesen = "C"; });
    EXPECT_EQ(protokoll->saetze().front().vorlesen, "C");
}

TEST_F(SatzProtokollTest, SwitchesAreListedWithTheirPair) {
    const auto protokoll = ohneDatei();
    // The empty optional means there was no engine before, as at the start. It is left out of the
    // JSON as "von" instead of being written as null.
    protokoll->notiereWechsel("hoeren", "en", "de", Stufe::erkennen, std::nullopt, "A", "Start");
    const auto wechsel = protokoll->wechsel();
    ASSERT_EQ(wechsel.size(), 1U);
    EXPECT_EQ(wechsel[0].richtung, "en-de");
    EXPECT_EQ(wechsel[0].stufe, "erkennen");
    EXPECT_EQ(wechsel[0].zeit, uhr->wallTime());
    EXPECT_FALSE(SatzProtokoll::encode(wechsel[0]).contains("von"));
}

// Binary mode keeps the bytes as they are, so a comparison also covers line ends.
std::string inhalt(const fs::path& pfad) {
    std::ifstream in(pfad, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Fills each optional field that is written to a line, and leaves out euVon, euBis and
// geschrieben, which exist in memory only. A new encoded field belongs here and in the key list of
// the test below, or the round trip would not cover it.
SatzProtokoll::Satz vollerSatz() {
    SatzProtokoll::Satz satz;
    satz.kanal = "hoeren";
    satz.richtung = "en-de";
    satz.quelle = "en";
    satz.ziel = "de";
    satz.satz = 7;
    satz.erkennen = "A";
    satz.uebersetzen = "T";
    satz.vorlesen = "V";
    // The fraction is deliberate: it shows that times are cut to whole seconds in the line.
    satz.zeit = 1'772'373'909.75;
    satz.stimmeBeginn = 1'772'373'911;
    satz.woerterQuelle = 3;
    satz.woerterZiel = 4;
    satz.asrMs = 412;
    satz.mtMs = 88;
    satz.ttsMs = 120;
    satz.abstandP50 = 0.125;
    satz.abstandMax = 0.5;
    satz.sicherheit = 0.913;
    satz.rueckChrf = 61.2;
    satz.rueck = "ok";
    satz.zeichen = "gruen";
    satz.markiertUm = 1'772'373'920;
    satz.vergleichErkennen = "B";
    satz.vergleichErkennenChrf = 77.5;
    satz.vergleichUebersetzen = "U";
    satz.vergleichUebersetzenChrf = 57.83412063492063;
    satz.vergleichMtMs = 140;
    satz.vergleichVorlesen = "W";
    satz.vergleichTtsMs = 99;
    satz.begriffe = 2;
    satz.begriffeFehlen = 1;
    satz.textQuelle = "Zürich/Genf";
    // Quotes must be escaped, while the umlaut and the slash must stay as they are.
    satz.textZiel = "Zürich/Genf \"da\"";
    satz.textRueck = "zurich";
    satz.textVergleichErkennen = "zürich genf";
    satz.textVergleichUebersetzen = "Zürich und Genf";
    return satz;
}

TEST_F(SatzProtokollTest, AFullRecordEncodesAll37KeysInSortedOrder) {
    const auto text = SatzProtokoll::zeilenText({.lauf = "L", .satz = vollerSatz()});
    ASSERT_TRUE(text);
    // Parsed as ordered_json because plain nlohmann::json sorts its keys itself and would hide a
    // wrong order in the text.
    const auto json = nlohmann::ordered_json::parse(*text);
    std::vector<std::string> keys;
    for (const auto& [key, wert] : json["satz"].items()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{
                  "abstand_max", "abstand_p50", "asr_ms", "begriffe", "begriffe_fehlen",
                  "erkennen", "kanal", "markiert", "markiert_um", "mt_ms", "quelle", "richtung",
                  "rueck", "rueck_chrf", "satz", "sicherheit", "stimme_beginn", "text_quelle",
                  "text_rueck", "text_vergleich_erkennen", "text_vergleich_uebersetzen",
                  "text_ziel", "tts_ms", "uebersetzen", "vergleich_erkennen",
                  "vergleich_erkennen_chrf", "vergleich_mt_ms", "vergleich_tts_ms",
                  "vergleich_uebersetzen", "vergleich_uebersetzen_chrf", "vergleich_vorlesen",
                  "vorlesen", "woerter_quelle", "woerter_ziel", "zeichen", "zeit", "ziel"}));
    // Whole reals as integers, dates floored, texts raw with "/" plain, the full score kept.
    EXPECT_NE(text->find(R"("asr_ms":412,)"), std::string::npos) << *text;
    EXPECT_NE(text->find(R"("zeit":"2026-03-01T14:05:09Z")"), std::string::npos);
    EXPECT_NE(text->find(R"("text_quelle":"Zürich/Genf")"), std::string::npos);
    EXPECT_NE(text->find(R"("text_ziel":"Zürich/Genf \"da\"")"), std::string::npos);
    EXPECT_NE(text->find(R"("vergleich_uebersetzen_chrf":57.83412063492063)"), std::string::npos);
    EXPECT_TRUE(text->starts_with(R"({"lauf":"L","satz":{"abstand_max":0.5,)"));
    // One record must be one line. The line break is added when appending, so a break inside the
    // text would split the record for a reader.
    EXPECT_EQ(text->find('\n'), std::string::npos);
}

TEST_F(SatzProtokollTest, ALineDecodesBackToItsRecord) {
    const SatzProtokoll::Zeile zeile{.lauf = "L", .satz = vollerSatz()};
    base::DecodeContext context;
    // Goes through the actual text instead of the encoded object, so escaping and number
    // formatting are part of the round trip.
    const auto gelesen =
        SatzProtokoll::decodeZeile(nlohmann::json::parse(*SatzProtokoll::zeilenText(zeile)),
                                   context);
    ASSERT_TRUE(gelesen) << gelesen.error().text();
    SatzProtokoll::Zeile erwartet = zeile;
    // Dates stand to the second.
    erwartet.satz.zeit = 1'772'373'909;
    EXPECT_EQ(*gelesen, erwartet);

    // Sets the three fields that live in memory only. They must neither reach the JSON nor come
    // back, otherwise a decoded record could pass for one already written by this run.
    SatzProtokoll::Satz mitWerten = vollerSatz();
    mitWerten.euVon = 1;
    mitWerten.euBis = 2;
    mitWerten.geschrieben = true;
    const nlohmann::json json = SatzProtokoll::encode(mitWerten);
    EXPECT_FALSE(json.contains("eu_von"));
    EXPECT_FALSE(json.contains("eu_bis"));
    EXPECT_FALSE(json.contains("geschrieben"));
    const auto satz = SatzProtokoll::decodeSatz(json, context);
    ASSERT_TRUE(satz);
    EXPECT_FALSE(satz->euVon);
    EXPECT_FALSE(satz->geschrieben);
}

// Each case damages one spot of a complete line, so the expected error can come from that spot
// alone. Errors name the path to the value, then the reason.
TEST_F(SatzProtokollTest, DecodingRequiresTheNonOptionalKeysOnly) {
    const nlohmann::json voll = nlohmann::json::parse(
        *SatzProtokoll::zeilenText({.lauf = "L", .satz = vollerSatz()}));
    struct Fall {
        const char* name;
        // Works on a fresh copy of the full line; changes of one case do not reach the next.
        std::function<void(nlohmann::json&)> aendere;
        std::optional<std::string> fehler;  // none: decodes
    };
    const std::vector<Fall> faelle{
        {"unknown keys are ignored", [](nlohmann::json& j) { j["satz"]["neu"] = {1, 2}; },
         std::nullopt},
        {"an optional text may be missing", [](nlohmann::json& j) { j["satz"].erase("text_ziel"); },
         std::nullopt},
        {"null counts as missing", [](nlohmann::json& j) { j["satz"]["asr_ms"] = nullptr; },
         std::nullopt},
        {"rueck is required", [](nlohmann::json& j) { j["satz"].erase("rueck"); },
         "satz.rueck: fehlt"},
        {"markiert is required", [](nlohmann::json& j) { j["satz"].erase("markiert"); },
         "satz.markiert: fehlt"},
        {"satz must be a whole number", [](nlohmann::json& j) { j["satz"]["satz"] = 1.5; },
         "satz.satz: keine ganze Zahl"},
        {"texts are texts", [](nlohmann::json& j) { j["satz"]["kanal"] = 3; },
         "satz.kanal: Zahl statt Text"},
        {"a date is ISO text",
         [](nlohmann::json& j) { j["satz"]["zeit"] = "2026-02-30T00:00:00Z"; },
         "satz.zeit: kein Zeitpunkt"},
        {"lauf is required", [](nlohmann::json& j) { j.erase("lauf"); }, "lauf: fehlt"},
        {"satz is required", [](nlohmann::json& j) { j.erase("satz"); }, "satz: fehlt"},
        {"satz is an object", [](nlohmann::json& j) { j["satz"] = "x"; },
         "satz: Text statt Objekt"},
    };
    for (const Fall& fall : faelle) {
        nlohmann::json json = voll;
        fall.aendere(json);
        base::DecodeContext context;
        const auto gelesen = SatzProtokoll::decodeZeile(json, context);
        if (!fall.fehler) {
            // The streamed part is evaluated only if the check fails, so error() is not asked of a
            // successful result.
            EXPECT_TRUE(gelesen) << fall.name << ": " << gelesen.error().text();
            continue;
        }
        // Must be an ASSERT: going on with a successful result would call error() on something
        // that holds none.
        ASSERT_FALSE(gelesen) << fall.name;
        EXPECT_EQ(gelesen.error().text(), *fall.fehler) << fall.name;
    }
    base::DecodeContext context;
    nlohmann::json ohneZiel = voll["satz"];
    ohneZiel.erase("text_ziel");
    EXPECT_FALSE(SatzProtokoll::decodeSatz(ohneZiel, context)->textZiel);
}

// A switch record has no "satz" wrapper, so its keys stand at the top level and the error reads
// "grund: fehlt" without a prefix. A missing "von" is fine, a missing "grund" is not.
TEST_F(SatzProtokollTest, SwitchRecordsDecodeWithOptionalEngines) {
    SatzProtokoll::Wechsel wechsel{.zeit = 1'772'373'909, .kanal = "hoeren", .richtung = "en-de",
                                   .stufe = "erkennen", .von = std::nullopt, .nach = "A",
                                   .grund = "Start"};
    const nlohmann::json json = SatzProtokoll::encode(wechsel);
    EXPECT_EQ(*base::encodeProtocol(json),
              R"({"grund":"Start","kanal":"hoeren","nach":"A","richtung":"en-de",)"
              R"("stufe":"erkennen","zeit":"2026-03-01T14:05:09Z"})");
    base::DecodeContext context;
    EXPECT_EQ(*SatzProtokoll::decodeWechsel(json, context), wechsel);
    nlohmann::json ohneGrund = json;
    ohneGrund.erase("grund");
    EXPECT_EQ(SatzProtokoll::decodeWechsel(ohneGrund, context).error().text(), "grund: fehlt");
}

// Times are rounded down, not towards zero. For -0.5 that gives second -1, which is 23:59:59 of
// the day before; truncating would give 1970-01-01T00:00:00Z.
TEST_F(SatzProtokollTest, IsoTimesAreUtcWholeSecondsBothWays) {
    struct Fall {
        double sekunden;
        const char* text;
    };
    for (const Fall& fall : std::vector<Fall>{{1'772'373'909.999, "2026-03-01T14:05:09Z"},
                                              {0, "1970-01-01T00:00:00Z"},
                                              {-0.5, "1969-12-31T23:59:59Z"},
                                              {951'782'400, "2000-02-29T00:00:00Z"}}) {
        EXPECT_EQ(SatzProtokoll::isoZeit(fall.sekunden), fall.text);
        EXPECT_EQ(SatzProtokoll::leseIsoZeit(fall.text), std::floor(fall.sekunden));
    }
    // One fault each: no Z, a blank for the T, a fraction, month 13, hour 24, and no date at all.
    // The reader accepts just the form the writer produces.
    for (const char* falsch : {"2026-03-01T14:05:09", "2026-03-01 14:05:09Z",
                               "2026-03-01T14:05:09.5Z", "2026-13-01T00:00:00Z",
                               "2026-03-01T24:00:00Z", "x"}) {
        EXPECT_FALSE(SatzProtokoll::leseIsoZeit(falsch)) << falsch;
    }
}

TEST_F(SatzProtokollTest, TheQualityMarkFollowsScoreAndConfidence) {
    // Thresholds: chrF yellow 50, red 35; confidence yellow 0.85, red 0.6.
    struct Fall {
        std::optional<double> rueckChrf;
        std::optional<double> sicherheit;
        const char* zeichen;
    };
    // Where both values are given, the worse class decides: 80 is green and 0.7 yellow, so the
    // mark is yellow. With one value, that one decides alone; with none the mark stays open.
    const std::vector<Fall> faelle{
        {std::nullopt, std::nullopt, "offen"},
        {34.9, 0.99, "rot"},          // a red score whatever the confidence
        {50, std::nullopt, "gruen"},  // on the threshold: the better class
        {35, std::nullopt, "gelb"},
        {49.9, std::nullopt, "gelb"},
        {std::nullopt, 0.7, "gelb"},
        {std::nullopt, 0.85, "gruen"},
        {std::nullopt, 0.6, "gelb"},
        {std::nullopt, 0.59, "rot"},
        {80, 0.59, "rot"},            // a green score with a red confidence
        {80, 0.7, "gelb"},
        {40, 0.7, "gelb"},
        {40, 0.9, "gelb"},            // a good confidence never lifts a score
    };
    const auto protokoll = ohneDatei();
    std::int64_t nummer = 0;
    for (const Fall& fall : faelle) {
        // The mark is not set here, aktualisiere derives it after the change. A new number per
        // case gives a new record, so no mark from the case before can show through.
        protokoll->aktualisiere("hoeren", "en", "de", ++nummer, [&](SatzProtokoll::Satz& s) {
            s.rueckChrf = fall.rueckChrf;
            s.sicherheit = fall.sicherheit;
        });
        EXPECT_EQ(protokoll->satz("hoeren", nummer)->zeichen, fall.zeichen)
            << fall.rueckChrf.value_or(-1) << " " << fall.sicherheit.value_or(-1);
    }
}

TEST_F(SatzProtokollTest, TheBackTranslationIsScoredRoundedAndMarks) {
    const auto protokoll = ohneDatei();
    protokoll->aktualisiere("hoeren", "en", "de", 1, [](SatzProtokoll::Satz& s) {
        s.textQuelle = "abce";
    });
    // The stored score is rounded to one decimal, so 47.916… becomes 47.9. That lies between 35
    // and 50 and makes the mark yellow without a further update.
    protokoll->notiereRueck("hoeren", 1, "abcd");  // 47.916… against the source
    auto satz = protokoll->satz("hoeren", 1);
    EXPECT_EQ(satz->rueckChrf, 47.9);
    EXPECT_EQ(satz->rueck, "ok");
    EXPECT_EQ(satz->zeichen, "gelb");
    // None later: dropped, the earlier score and text stay.
    protokoll->notiereRueck("hoeren", 1, std::nullopt);
    satz = protokoll->satz("hoeren", 1);
    EXPECT_EQ(satz->rueck, "verworfen");
    EXPECT_EQ(satz->rueckChrf, 47.9);
    EXPECT_EQ(satz->textRueck, "abcd");

    // With no earlier score to keep, a dropped back translation leaves nothing to judge and the
    // mark open.
    protokoll->aktualisiere("hoeren", "en", "de", 2, [](SatzProtokoll::Satz&) {});
    protokoll->notiereRueck("hoeren", 2, std::nullopt);
    EXPECT_FALSE(protokoll->satz("hoeren", 2)->rueckChrf);
    EXPECT_EQ(protokoll->satz("hoeren", 2)->zeichen, "offen");
}

// The score needs both the comparison text and textZiel, which may arrive in either order. Record
// 1 gets the comparison first, record 2 the text first, and both must end with the same value.
TEST_F(SatzProtokollTest, TheComparisonTranslationIsScoredInWhicheverOrderItCame) {
    const auto protokoll = ohneDatei();
    const auto vergleich = [](SatzProtokoll::Satz& s) {
        s.vergleichUebersetzen = "U";
        s.textVergleichUebersetzen = "ab";
    };
    const auto hoerbar = [](SatzProtokoll::Satz& s) { s.textZiel = "a"; };
    protokoll->aktualisiere("hoeren", "en", "de", 1, vergleich);
    // One text alone gives no score; a 0 here would look like a very bad translation.
    EXPECT_FALSE(protokoll->satz("hoeren", 1)->vergleichUebersetzenChrf);
    protokoll->aktualisiere("hoeren", "en", "de", 1, hoerbar);
    protokoll->aktualisiere("hoeren", "en", "de", 2, hoerbar);
    protokoll->aktualisiere("hoeren", "en", "de", 2, vergleich);
    // The comparison text is the hypothesis and textZiel the reference. Swapped, 'a' against 'ab'
    // would give 55.6, and rounding to 83.3 would miss the tolerance too.
    for (std::int64_t nummer : {1, 2}) {
        // Unrounded: 'ab' against 'a' is 83.333…
        EXPECT_NEAR(*protokoll->satz("hoeren", nummer)->vergleichUebersetzenChrf, 250.0 / 3.0,
                    1e-12);
    }
}

TEST_F(SatzProtokollTest, ComparisonWordsAreScoredAgainstTheSourceText) {
    const auto protokoll = ohneDatei();
    protokoll->aktualisiere("hoeren", "en", "de", 0, [](SatzProtokoll::Satz& s) {
        s.euVon = 10.0;
        s.euBis = 12.0;
        s.textQuelle = "abce";
    });
    // The words are joined with a blank, which the measure ignores: "ab cd" counts as "abcd" and
    // scores 47.916… against "abce". Unlike the comparison translation, this score is stored
    // rounded.
    protokoll->notiereVergleichsWoerter("hoeren", "D",
                                        {{"ab", 0, 0, 10, {}}, {"cd", 0, 0, 11, {}}});
    const auto satz = protokoll->satz("hoeren", 0);
    EXPECT_EQ(satz->textVergleichErkennen, "ab cd");
    EXPECT_EQ(satz->vergleichErkennenChrf, 47.9);
    // The mark does not follow comparison scores.
    EXPECT_EQ(satz->zeichen, "offen");
}

// Numbers 0 to 30 make 31 records, so the thirty newest are 1 to 30. Record 1 is the last one
// still served and record 0 the first one left out, although its times fit as well.
TEST_F(SatzProtokollTest, OnlyTheThirtyNewestRecordsOfADirectionTakeComparisonWords) {
    const auto protokoll = ohneDatei();
    for (std::int64_t i = 0; i < 31; ++i) {
        protokoll->aktualisiere("hoeren", "en", "de", i, [](SatzProtokoll::Satz& s) {
            s.euVon = 10.0;
            s.euBis = 12.0;
        });
        // Records of the other direction do not count.
        protokoll->aktualisiere("sprechen", "de", "en", i, [](SatzProtokoll::Satz&) {});
    }
    protokoll->notiereVergleichsWoerter("hoeren", "D", {{"eins", 0, 0, 11, {}}});
    // The text is built from the words held so far, not just from those of this call, so the
    // second call gives "eins zwei" and not "zwei".
    protokoll->notiereVergleichsWoerter("hoeren", "D", {{"zwei", 0, 0, 11.5, {}}});
    EXPECT_EQ(protokoll->satz("hoeren", 30)->textVergleichErkennen, "eins zwei");
    EXPECT_EQ(protokoll->satz("hoeren", 1)->textVergleichErkennen, "eins zwei");
    EXPECT_FALSE(protokoll->satz("hoeren", 0)->textVergleichErkennen);
}

// Engines hand times and confidences over unchecked: one NaN used to drop the sentence's line
// and make the whole report unexportable.
TEST_F(SatzProtokollTest, NonFiniteNumbersBecomeAbsentSoTheLineIsWritten) {
    // NaN and both infinities are turned into absent values when the record is updated. JSON has
    // no form for them. The valid mtMs beside them stays, and the mark is open because no
    // confidence is left.
    const auto protokoll = mitDatei();
    protokoll->aktualisiere("hoeren", "en", "de", 1, [](SatzProtokoll::Satz& s) {
        s.zeit = 10;
        s.sicherheit = std::numeric_limits<double>::quiet_NaN();
        s.asrMs = std::numeric_limits<double>::infinity();
        s.mtMs = 20;
        s.euBis = -std::numeric_limits<double>::infinity();
    });
    const auto satz = protokoll->satz("hoeren", 1);
    EXPECT_FALSE(satz->sicherheit);
    EXPECT_FALSE(satz->asrMs);
    EXPECT_FALSE(satz->euBis);
    EXPECT_EQ(satz->mtMs, 20);
    EXPECT_EQ(satz->zeichen, "offen");
    protokoll->schreibe(100, 0);
    const auto gelesen = zeilen();
    ASSERT_EQ(gelesen.size(), 1U);
    EXPECT_FALSE(gelesen[0]["satz"].contains("sicherheit"));
    EXPECT_FALSE(gelesen[0]["satz"].contains("asr_ms"));
    EXPECT_EQ(SatzProtokoll::gerundet(std::numeric_limits<double>::quiet_NaN(), 3), std::nullopt);
    // 0.0625 is exact in binary and lies exactly halfway between 0.062 and 0.063, so it shows the
    // rule for halves: away from zero, on both sides.
    EXPECT_EQ(SatzProtokoll::gerundet(0.0625, 3), 0.063);
    EXPECT_EQ(SatzProtokoll::gerundet(-0.0625, 3), -0.063);
}

// The ten fixed keys plus "zeit". The whole file is compared as bytes, so this also pins the
// counters written as 0, the missing optional keys and the single line break at the end.
TEST_F(SatzProtokollTest, ARecordWithOnlyItsIdentityAndTimeHasElevenKeys) {
    const auto protokoll = mitDatei();
    protokoll->aktualisiere("sprechen", "Zürich/Genf", "de", 0,
                            [](SatzProtokoll::Satz& s) { s.zeit = 5; });
    protokoll->schreibe(100, 0);
    const std::string text = inhalt(datei());
    EXPECT_EQ(text,
              R"({"lauf":"2026-03-01T14:05:09Z","satz":{"kanal":"sprechen","markiert":false,)"
              R"("quelle":"Zürich/Genf","richtung":"Zürich/Genf-de","rueck":"offen","satz":0,)"
              R"("woerter_quelle":0,"woerter_ziel":0,"zeichen":"offen",)"
              R"("zeit":"1970-01-01T00:00:05Z","ziel":"de"}})"
              "\n");
}

// Opening failed used to mean "write the buffer as the whole file", which replaced a log that
// merely failed to open and lost every earlier run's lines.
TEST_F(SatzProtokollTest, AnExistingLogKeepsItsLinesFirstAndADirectoryIsLeftAlone) {
    // The first half starts with a line from elsewhere, which must stay in front, even though it
    // is not a sentence record.
    fs::create_directories(datei().parent_path());
    { std::ofstream(datei()) << R"({"fremd":true})" << '\n'; }
    const auto protokoll = mitDatei();
    mitZeit(*protokoll, "hoeren", 0, 1.0);
    protokoll->schreibe(100, 0);
    const auto gelesen = zeilen();
    ASSERT_EQ(gelesen.size(), 2U);
    EXPECT_EQ(gelesen[0], nlohmann::json::parse(R"({"fremd":true})"));
    EXPECT_EQ(gelesen[1]["satz"]["kanal"], "hoeren");

    fs::remove_all(ordner);
    // The second half puts a directory where the file should be. The entry inside makes any
    // attempt to replace or empty the directory show up in the count below.
    fs::create_directories(datei() / "drinnen");
    base::LogCapture capture;
    const auto verzeichnis = mitDatei();
    mitZeit(*verzeichnis, "hoeren", 0, 1.0);
    verzeichnis->schreibe(100, 0);
    EXPECT_TRUE(fs::is_directory(datei()));
    EXPECT_EQ(std::distance(fs::directory_iterator(datei()), fs::directory_iterator()), 1);
    // Not marked, so a later write can try again.
    EXPECT_FALSE(verzeichnis->satz("hoeren", 0)->geschrieben);
    EXPECT_EQ(capture.entries().size(), 1U);
}

// Every file error used to be ignored with the records still marked written, so they were
// never retried and nobody heard of it.
TEST_F(SatzProtokollTest, AFailedWriteIsLoggedOnceAndItsRecordsAreWrittenNextTimeOnce) {
    // Counts down with each append, so the first two fail and later ones reach the real haengeAn.
    // The function refers to this variable, which therefore has to be declared before the log and
    // outlive it.
    int fehlschlaege = 2;
    const auto protokoll = mitDatei(true, [&](const fs::path& pfad, std::string_view zeilen)
                                              -> base::Expected<void, std::string> {
        if (fehlschlaege-- > 0) return base::unexpected(std::string("Platte voll"));
        return SatzProtokoll::haengeAn(pfad, zeilen);
    });
    base::LogCapture capture;
    mitZeit(*protokoll, "hoeren", 0, 1.0);
    protokoll->schreibe(100, 50);
    EXPECT_FALSE(protokoll->satz("hoeren", 0)->geschrieben);
    mitZeit(*protokoll, "hoeren", 1, 2.0);
    protokoll->schreibe(100, 50);
    // Two failed writes, one message: a full disk would otherwise fill the log at each periodic
    // write.
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{
                  "error zudadavizer Satzprotokoll nicht geschrieben: Platte voll"}));
    // The third write succeeds and brings both waiting records in their original order. The fourth
    // must add nothing.
    protokoll->schreibe(100, 50);
    protokoll->schreibe(200, 0);
    const auto gelesen = zeilen();
    ASSERT_EQ(gelesen.size(), 2U);
    EXPECT_EQ(gelesen[0]["satz"]["satz"], 0);
    EXPECT_EQ(gelesen[1]["satz"]["satz"], 1);
    EXPECT_TRUE(protokoll->satz("hoeren", 0)->geschrieben);

    // A failure after a success is reported again.
    fehlschlaege = 1;
    mitZeit(*protokoll, "hoeren", 2, 3.0);
    protokoll->schreibe(300, 0);
    EXPECT_EQ(capture.lines().size(), 2U);
}

// One thread writes all the time while the other adds records and now and then does a final write.
// Any record lost, doubled or torn between them shows up in the counts.
TEST_F(SatzProtokollTest, PeriodicAndFinalWritesFromTwoThreadsLeaveWholeLines) {
    const auto protokoll = mitDatei();
    constexpr int anzahl = 400;
    std::atomic<bool> fertig = false;
    std::thread schreiber([&] {
        while (!fertig) protokoll->schreibe(1000, 500);
    });
    for (int i = 0; i < anzahl; ++i) {
        // Odd numbers get time 100 and are due at once for the thread's age limit of 500. Even
        // ones get 900, only 100 s old, so they wait in the journal until a write with age 0. Both
        // routes are thus in use together.
        mitZeit(*protokoll, i % 2 ? "hoeren" : "sprechen", i, i % 2 ? 100.0 : 900.0);
        if (i % 50 == 0) protokoll->schreibe(1000, 0);
    }
    fertig = true;
    // Joined before the first ASSERT, because an early return with the thread still running would
    // end the program. The flag must be set first, or the join would wait forever.
    schreiber.join();
    protokoll->schreibe(1000, 0);
    std::ifstream in(datei());
    int gezaehlt = 0;
    std::set<std::string> gesehen;
    for (std::string zeile; std::getline(in, zeile); ++gezaehlt) {
        const auto json = base::parseJson(zeile);
        ASSERT_TRUE(json) << zeile;
        const auto& satz = (*json)["satz"];
        gesehen.insert(satz["kanal"].get<std::string>() + std::to_string(satz["satz"].get<int>()));
    }
    // The line count finds doubled records, the set below finds missing ones; both have to equal
    // the number added.
    EXPECT_EQ(gezaehlt, anzahl);
    EXPECT_EQ(gesehen.size(), static_cast<std::size_t>(anzahl));
    EXPECT_FALSE(fs::exists(SatzProtokoll::journal(datei())));
}

// With 100 and 20 the border is time 80: record 0 goes to the file, record 1 to the journal, and
// record 2 without zeit to neither. The journal thus holds what a killed run would lose.
TEST_F(SatzProtokollTest, TheJournalHoldsTheRecordsNotDueYetUntilTheFinalWrite) {
    const auto protokoll = mitDatei(false);
    mitZeit(*protokoll, "hoeren", 0, 70.0);  // due at bis 100 with 20 s
    mitZeit(*protokoll, "hoeren", 1, 90.0);  // not yet
    protokoll->aktualisiere("hoeren", "en", "de", 2, [](SatzProtokoll::Satz&) {});  // no zeit
    protokoll->schreibe(100, 20);
    const fs::path journal = SatzProtokoll::journal(datei());
    EXPECT_EQ(journal.filename(), "saetze.jsonl.offen");
    auto offen = zeilenIn(journal);
    ASSERT_EQ(offen.size(), 1U);
    EXPECT_EQ(offen[0]["satz"]["satz"], 1);
    EXPECT_FALSE(offen[0]["satz"].contains("text_quelle"));  // the lines' text rule holds
    EXPECT_EQ(zeilen().size(), 1U);

    // Replaced on the next write with what is pending then.
    mitZeit(*protokoll, "hoeren", 3, 95.0);
    // Record 1 is still pending and must appear once beside record 3. Appending to the journal
    // instead of replacing it would list it twice.
    protokoll->schreibe(100, 20);
    offen = zeilenIn(journal);
    ASSERT_EQ(offen.size(), 2U);
    EXPECT_EQ(offen[1]["satz"]["satz"], 3);

    // Age 0 leaves nothing pending, so the journal goes away. The file then has records 0, 1 and
    // 3; record 2 still has no time.
    protokoll->schreibe(200, 0);
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_EQ(zeilen().size(), 3U);
}

TEST_F(SatzProtokollTest, ALaterLogAppendsALeftoverJournalFirstSkippingATornLine) {
    {
        // A run killed after a periodic write: one line in the file, two in the journal.
        const auto frueher = mitDatei(true, {}, "2026-03-01T10:00:00Z");
        mitZeit(*frueher, "hoeren", 0, 70.0);
        mitZeit(*frueher, "hoeren", 1, 90.0);
        mitZeit(*frueher, "hoeren", 2, 95.0);
        // The last write of this run keeps an age of 20, so records 1 and 2 stay in the journal,
        // as they would if the process ended here.
        frueher->schreibe(100, 20);
    }
    const fs::path journal = SatzProtokoll::journal(datei());
    {
        std::ofstream angehaengt(journal, std::ios::app);
        // Half a record without a line break, as left by a write that was cut off. It must cost
        // one notice and not the whole lines before it.
        angehaengt << R"({"lauf":"2026-03-01T10:00:00Z","satz":{"kanal":"hoe)";
    }
    base::LogCapture capture;
    const auto spaeter = mitDatei(true, {}, "2026-03-01T11:00:00Z");
    mitZeit(*spaeter, "sprechen", 0, 150.0);
    // Record time 150 is before the border of 180, so the new run has a line of its own to append.
    // The leftover lines must come before it, which keeps the runs in order in the file.
    spaeter->schreibe(200, 20);
    const auto gelesen = zeilen();
    ASSERT_EQ(gelesen.size(), 4U);
    EXPECT_EQ(gelesen[0]["lauf"], "2026-03-01T10:00:00Z");
    // The lines taken over keep the label of the run that made them, not that of the run that
    // appended them.
    EXPECT_EQ(gelesen[1]["lauf"], "2026-03-01T10:00:00Z");
    EXPECT_EQ(gelesen[1]["satz"]["satz"], 1);
    EXPECT_EQ(gelesen[2]["satz"]["satz"], 2);
    EXPECT_EQ(gelesen[3]["lauf"], "2026-03-01T11:00:00Z");
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{
                  "notice zudadavizer Satzprotokoll: 1 unlesbare Zeilen im Journal übersprungen"}));
    // Only the first write looks for a leftover journal.
    spaeter->schreibe(300, 0);
    // Still four lines: neither the leftovers nor the new run's record are appended a second time.
    EXPECT_EQ(zeilen().size(), 4U);
}

}  // namespace
}  // namespace tessora
