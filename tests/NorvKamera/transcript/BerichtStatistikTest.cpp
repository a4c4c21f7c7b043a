/*
 * Exercises the figures computed over logged sentences: percentiles, a summary per direction and
 * engine combination, comparisons of the audible engine with a second one, and the JSON form of
 * both kinds of group. Small builders make the input, and the tests then set further fields on the
 * sentence pushed last, so the order of those statements decides which sentence a measurement
 * belongs to. The percentile rules checked first explain the medians expected in the grouping
 * tests.
 */
#include "NorvKamera/transcript/BerichtStatistik.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tessora {
namespace {

using Satz = SatzProtokoll::Satz;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Runs from n down to 1, so a percentile is right only if the values are sorted first.
std::vector<std::optional<double>> reihe(int n) {
    std::vector<std::optional<double>> werte;
    for (int i = n; i >= 1; --i) werte.push_back(i);
    return werte;
}

// The expected values fit a zero-based index of p times the count, rounded down. Four values at
// 0.5 give index 2, the third smallest; five at 0.9 give 4.5, so index 4, the largest; twenty at
// 0.9 give index 18, which is the value 19.
TEST(BerichtStatistikTest, PercentilesTakeTheSortedElementWithoutInterpolation) {
    struct Fall {
        const char* name;
        std::vector<std::optional<double>> werte;
        double p;
        std::optional<double> ergebnis;
    };
    // 0.0625 is exact in binary, so at three places it is a true half: rounding to even would give
    // 0.062, not 0.063. Dropped values do not count towards the length, so the row with an absent
    // and an infinite value is a list of one.
    const std::vector<Fall> faelle{
        {"even count: the upper middle", {4.0, 1.0, 3.0, 2.0}, 0.5, 3},
        {"odd count", {3.0, 1.0, 2.0}, 0.5, 2},
        {"P90 of ten is the largest", reihe(10), 0.9, 10},
        {"P90 of five is the largest", reihe(5), 0.9, 5},
        {"P90 of twenty is the second largest", reihe(20), 0.9, 19},
        {"one value is its own P50", {7.5}, 0.5, 7.5},
        {"one value is its own P90", {7.5}, 0.9, 7.5},
        {"NaN is dropped, rounded to three", {0.12345, nan}, 0.5, 0.123},
        {"the half goes away from zero", {0.0625}, 0.5, 0.063},
        {"absent and infinite values are dropped",
         {std::nullopt, std::numeric_limits<double>::infinity(), 2.0}, 0.5, 2},
        {"nothing left", {std::nullopt, nan}, 0.5, std::nullopt},
        {"empty", {}, 0.9, std::nullopt},
    };
    for (const Fall& fall : faelle) {
        EXPECT_EQ(BerichtStatistik::perzentil(fall.werte, fall.p), fall.ergebnis) << fall.name;
    }
}

// The source language is the part of richtung before the hyphen, "en" for "en-de". The engine
// names are optional, and std::nullopt stands for a stage without one.
Satz satz(std::string richtung, std::optional<std::string> erkennen,
          std::optional<std::string> uebersetzen, std::optional<std::string> vorlesen) {
    Satz s;
    s.richtung = richtung;
    s.quelle = richtung.substr(0, richtung.find('-'));
    s.erkennen = std::move(erkennen);
    s.uebersetzen = std::move(uebersetzen);
    s.vorlesen = std::move(vorlesen);
    return s;
}

TEST(BerichtStatistikTest, TheSummaryGroupsByDirectionAndEngines) {
    // Six sentences make four groups: three share en-de with A, T and V, one differs in the voice,
    // one in the recogniser, and one has the other direction and no engines. The three are
    // deliberately not adjacent, so grouping cannot rely on neighbours.
    std::vector<Satz> saetze;
    saetze.push_back(satz("en-de", "A", "T", "V"));
    saetze.back().rueckChrf = 60;
    saetze.back().sicherheit = 0.9;
    saetze.back().zeichen = "gruen";
    saetze.back().markiert = true;
    saetze.push_back(satz("de-en", std::nullopt, std::nullopt, std::nullopt));
    saetze.push_back(satz("en-de", "A", "T", "V"));
    saetze.back().abstandP50 = 0.2;
    saetze.back().asrMs = 300;
    saetze.push_back(satz("en-de", "A", "T", "V"));
    saetze.back().abstandP50 = 0.4;
    saetze.back().abstandMax = 9;
    saetze.back().mtMs = 80;
    saetze.back().zeichen = "gruen";
    saetze.push_back(satz("en-de", "A", "T", "W"));  // another voice only: a group of its own
    saetze.push_back(satz("en-de", "0", "T", "V"));

    const auto gruppen = BerichtStatistik::baueZusammenfassung(saetze);
    ASSERT_EQ(gruppen.size(), 4U);
    EXPECT_EQ(gruppen[0].richtung, "de-en");
    // An absent engine is shown as a dash, which serves as a group key like any name. A sentence
    // without a zeichen is counted under "offen".
    EXPECT_EQ(gruppen[0].erkennen, "–");
    EXPECT_EQ(gruppen[0].zeichen, (std::map<std::string, std::int64_t>{{"offen", 1}}));
    EXPECT_FALSE(gruppen[0].rueckChrfP50);
    EXPECT_EQ(gruppen[1].erkennen, "0");  // sorted by erkennen after richtung

    // These two groups differ only in vorlesen. They are picked by that value, so the test does
    // not depend on which comes first.
    const auto& voll = gruppen[2].vorlesen == "V" ? gruppen[2] : gruppen[3];
    const auto& andere = gruppen[2].vorlesen == "V" ? gruppen[3] : gruppen[2];
    EXPECT_EQ(andere.vorlesen, "W");
    EXPECT_EQ(voll.sprache, "en");
    EXPECT_EQ(voll.n, 3);
    EXPECT_EQ(voll.markiert, 1);
    // One of three sentences, rounded to three places.
    EXPECT_EQ(voll.markiertAnteil, 0.333);
    EXPECT_EQ(voll.zeichen, (std::map<std::string, std::int64_t>{{"gruen", 2}, {"offen", 1}}));
    // Only one of the three sentences has this value. Absent measurements are left out and not
    // taken as zero, which would have pulled the median down to 0.
    EXPECT_EQ(voll.rueckChrfP50, 60);
    EXPECT_EQ(voll.sicherheitP50, 0.9);
    // Of the two values 0.2 and 0.4 the upper middle is taken: index 1, with no averaging to 0.3.
    EXPECT_EQ(voll.abstandP50, 0.4);
    EXPECT_EQ(voll.abstandP90, 0.4);  // of the per-sentence medians, not of abstandMax
    EXPECT_EQ(voll.asrMsP50, 300);
    EXPECT_EQ(voll.mtMsP50, 80);

    EXPECT_TRUE(BerichtStatistik::baueZusammenfassung({}).empty());
    EXPECT_TRUE(BerichtStatistik::baueVergleiche({}).empty());
}

// Thirds show the rounding in both directions: 1 of 3 goes down to 0.333, 2 of 3 up to 0.667. The
// ends 0 and 1 stay exact.
TEST(BerichtStatistikTest, TheShareOfMarkedSentencesIsRounded) {
    for (const auto& [markiert, anteil] :
         std::vector<std::pair<int, double>>{{0, 0}, {1, 0.333}, {2, 0.667}, {3, 1}}) {
        std::vector<Satz> saetze(3, satz("en-de", "A", "T", "V"));
        for (int i = 0; i < markiert; ++i) saetze[static_cast<std::size_t>(i)].markiert = true;
        EXPECT_EQ(BerichtStatistik::baueZusammenfassung(saetze).at(0).markiertAnteil, anteil);
    }
}

TEST(BerichtStatistikTest, ComparisonsGroupByStageAndEnginePair) {
    // A sentence joins one group for each stage that has a comparison engine. The second one
    // therefore counts for both translation and speech, and the last for none.
    std::vector<Satz> saetze;
    saetze.push_back(satz("en-de", "A", "T", "V"));
    saetze.back().vergleichErkennen = "B";
    saetze.back().vergleichErkennenChrf = 70;
    saetze.back().asrMs = 100;
    saetze.push_back(satz("en-de", "A", "T", "V"));
    saetze.back().vergleichUebersetzen = "U";  // translation only: no recognition group
    saetze.back().vergleichUebersetzenChrf = 57.83412063492063;
    saetze.back().mtMs = 50;
    saetze.back().vergleichMtMs = 75;
    saetze.back().vergleichVorlesen = "W";
    saetze.back().ttsMs = 10;
    saetze.back().vergleichTtsMs = 20;
    // The missing audible recogniser does not exclude the sentence: it has a comparison engine and
    // forms its own group, with a dash in place of the name.
    saetze.push_back(satz("en-de", std::nullopt, "T", "V"));
    saetze.back().vergleichErkennen = "B";
    saetze.back().vergleichErkennenChrf = 90;
    saetze.push_back(satz("de-en", "A", "T", "V"));  // no comparison engine: in no group

    const auto gruppen = BerichtStatistik::baueVergleiche(saetze);
    ASSERT_EQ(gruppen.size(), 4U);
    std::vector<std::string> reihenfolge;
    for (const auto& g : gruppen) reihenfolge.push_back(g.stufe + " " + g.hoerbar);
    // Sorted by richtung, stufe and vergleich; the two "B" groups differ in hoerbar only.
    EXPECT_EQ(reihenfolge[2], "uebersetzen T");
    EXPECT_EQ(reihenfolge[3], "vorlesen V");
    EXPECT_EQ(gruppen[0].stufe, "erkennen");
    EXPECT_EQ(gruppen[1].stufe, "erkennen");

    // Both groups compare with "B", so they are told apart by hoerbar and not by position.
    const auto& mitA = gruppen[0].hoerbar == "A" ? gruppen[0] : gruppen[1];
    const auto& ohne = gruppen[0].hoerbar == "A" ? gruppen[1] : gruppen[0];
    EXPECT_EQ(ohne.hoerbar, "–");
    EXPECT_EQ(ohne.uebereinstimmungP50, 90);
    EXPECT_EQ(mitA.n, 1);
    EXPECT_EQ(mitA.uebereinstimmungP50, 70);
    EXPECT_EQ(mitA.hoerbarMsP50, 100);
    EXPECT_FALSE(mitA.vergleichMsP50);  // recognition has no comparison time

    // The score of 57.83412063492063 goes through the same rounding to three places as the other
    // figures.
    EXPECT_EQ(gruppen[2].uebereinstimmungP50, 57.834);
    EXPECT_EQ(gruppen[2].hoerbarMsP50, 50);
    EXPECT_EQ(gruppen[2].vergleichMsP50, 75);
    EXPECT_FALSE(gruppen[3].uebereinstimmungP50);  // speech has no agreement score
    EXPECT_EQ(gruppen[3].vergleichMsP50, 20);
}

// Counts and the share are written even when they are 0, whereas an unset median leaves no key at
// all. A reader must therefore treat a missing key as "not measured", not as zero.
TEST(BerichtStatistikTest, GroupsEncodeTheirKeysLeavingAbsentOnesOut) {
    BerichtStatistik::Gruppe gruppe;
    gruppe.richtung = "en-de";
    gruppe.sprache = "en";
    gruppe.erkennen = "A";
    gruppe.uebersetzen = "T";
    gruppe.vorlesen = "–";
    gruppe.n = 2;
    gruppe.zeichen = {{"offen", 2}};
    gruppe.mtMsP50 = 80;
    const nlohmann::json json = BerichtStatistik::encode(gruppe);
    // Compared as parsed values, so neither key order nor line breaks in the literal matter, and
    // 80 equals 80.0.
    EXPECT_EQ(json, nlohmann::json::parse(R"({"richtung":"en-de","sprache":"en","erkennen":"A",
        "uebersetzen":"T","vorlesen":"–","n":2,"markiert":0,"markiert_anteil":0,
        "zeichen":{"offen":2},"mt_ms_p50":80})"));
    // The agreement score is left unset, as for every speech comparison, so its key must be
    // missing from the result.
    BerichtStatistik::VergleichGruppe sprache;
    sprache.richtung = "en-de";
    sprache.stufe = "vorlesen";
    sprache.hoerbar = "V";
    sprache.vergleich = "W";
    sprache.n = 1;
    sprache.hoerbarMsP50 = 10;
    sprache.vergleichMsP50 = 20;
    const nlohmann::json vergleich = BerichtStatistik::encode(sprache);
    EXPECT_EQ(vergleich, nlohmann::json::parse(R"({"richtung":"en-de","stufe":"vorlesen",
        "hoerbar":"V","vergleich":"W","n":1,"hoerbar_ms_p50":10,"vergleich_ms_p50":20})"));
}

}  // namespace
}  // namespace tessora
