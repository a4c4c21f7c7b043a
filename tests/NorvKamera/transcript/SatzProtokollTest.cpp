#include "NorvKamera/transcript/SatzProtokoll.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "base/JsonReading.h"

namespace tessora {
namespace {

namespace fs = std::filesystem;

class SatzProtokollTest : public ::testing::Test {
protected:
    void SetUp() override {
        ordner = fs::temp_directory_path() /
                 ("tessora-satzprotokoll-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(ordner);
    }
    void TearDown() override { fs::remove_all(ordner); }

    std::shared_ptr<SatzProtokoll> mitDatei(bool texte = true) {
        return std::make_shared<SatzProtokoll>(ZudadavizerKonfig::Pruefen{}, texte,
                                               "2026-03-01T14:05:09Z", datei(), uhr);
    }
    std::shared_ptr<SatzProtokoll> ohneDatei() {
        return std::make_shared<SatzProtokoll>(ZudadavizerKonfig::Pruefen{}, true, "lauf",
                                               std::nullopt, uhr);
    }
    fs::path datei() const { return ordner / "tief" / "saetze.jsonl"; }

    std::vector<nlohmann::json> zeilen() const {
        std::ifstream in(datei());
        std::vector<nlohmann::json> result;
        for (std::string zeile; std::getline(in, zeile);) {
            auto json = base::parseJson(zeile);
            EXPECT_TRUE(json) << zeile;
            if (json) result.push_back(*json);
        }
        return result;
    }

    std::shared_ptr<base::ManualClock> uhr = std::make_shared<base::ManualClock>();
    fs::path ordner;
};

void mitZeit(SatzProtokoll& protokoll, const std::string& kanal, std::int64_t satz, double zeit) {
    protokoll.aktualisiere(kanal, "en", "de", satz, [&](SatzProtokoll::Satz& s) {
        s.zeit = zeit;
        s.textQuelle = "hello";
        s.textZiel = "hallo";
    });
}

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
        EXPECT_EQ(protokoll->saetze().size(), 1U);
    }
}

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
    protokoll->aktualisiere("hoeren", "en", "de", 1, [](SatzProtokoll::Satz& s) {
        s.euVon = 9.0;
        s.euBis = 12.0;
    });
    protokoll->notiereVergleich("hoeren");
    EXPECT_FALSE(protokoll->satz("hoeren", 1)->textVergleichErkennen);
    // Another direction's words never reach this one.
    protokoll->notiereVergleich("sprechen");
}

TEST_F(SatzProtokollTest, WritesFinishedRecordsOnceAsSortedLinesAndAppends) {
    const auto protokoll = mitDatei();
    const double bis = 1'700'000'100.0;
    mitZeit(*protokoll, "hoeren", 0, bis - 20.0);    // exactly 20 s: not yet
    mitZeit(*protokoll, "hoeren", 1, bis - 20.001);  // a millisecond older: taken
    protokoll->aktualisiere("hoeren", "en", "de", 2, [](SatzProtokoll::Satz&) {});  // no zeit

    protokoll->schreibe(bis, 20);
    auto gelesen = zeilen();
    ASSERT_EQ(gelesen.size(), 1U);
    EXPECT_EQ(gelesen[0]["lauf"], "2026-03-01T14:05:09Z");
    EXPECT_EQ(gelesen[0]["satz"]["satz"], 1);
    EXPECT_EQ(gelesen[0]["satz"]["zeit"], SatzProtokoll::isoZeit(bis - 20.001));
    EXPECT_FALSE(gelesen[0]["satz"].contains("eu_von"));

    protokoll->schreibe(bis, 0);
    gelesen = zeilen();
    ASSERT_EQ(gelesen.size(), 2U);
    EXPECT_EQ(gelesen[1]["satz"]["satz"], 0);
    protokoll->schreibe(bis + 100, 0);
    EXPECT_EQ(zeilen().size(), 2U);

    // The line itself: compact, keys sorted, "lauf" first.
    std::ifstream in(datei());
    std::string erste;
    std::getline(in, erste);
    EXPECT_TRUE(erste.starts_with(R"({"lauf":"2026-03-01T14:05:09Z","satz":{"kanal":"hoeren",)"))
        << erste;
}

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
    EXPECT_FALSE(protokoll->satz("hoeren", 0)->geschrieben);
}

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
    protokoll->aktualisiere("hoeren", "en", "de", 5000, [](SatzProtokoll::Satz& s) { s.vorlesen = "C"; });
    EXPECT_EQ(protokoll->saetze().front().vorlesen, "C");
}

TEST_F(SatzProtokollTest, SwitchesAreListedWithTheirPair) {
    const auto protokoll = ohneDatei();
    protokoll->notiereWechsel("hoeren", "en", "de", Stufe::erkennen, std::nullopt, "A", "Start");
    const auto wechsel = protokoll->wechsel();
    ASSERT_EQ(wechsel.size(), 1U);
    EXPECT_EQ(wechsel[0].richtung, "en-de");
    EXPECT_EQ(wechsel[0].stufe, "erkennen");
    EXPECT_EQ(wechsel[0].zeit, uhr->wallTime());
    EXPECT_FALSE(SatzProtokoll::encode(wechsel[0]).contains("von"));
}

}  // namespace
}  // namespace tessora
