#include "NorvKamera/interpreter/HelferStimme.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HelferTestHilfen.h"
#include "base/Base64.h"
#include "base/HostClock.h"

namespace tessora {
namespace {

using nlohmann::json;
using test::Protokoll;
using Clock = std::chrono::steady_clock;

std::string pcm(const std::vector<float>& proben) {
    std::string bytes(proben.size() * 4, '\0');
    std::memcpy(bytes.data(), proben.data(), bytes.size());  // little-endian host
    return base::encodeBase64(base::asBytes(bytes));
}

std::vector<float> sinus(std::size_t anzahl, double hz) {
    std::vector<float> proben(anzahl);
    for (std::size_t i = 0; i < anzahl; ++i) {
        proben[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 440 * double(i) / hz));
    }
    return proben;
}

json ton(double hz, const std::string& daten) {
    return {{"typ", "ton"}, {"id", 1}, {"hz", hz}, {"pcm", daten}};
}

TEST(HelferStimmeTest, RequestLine) {
    const auto prozess = test::fakeProzess("tts de→en", Stufe::vorlesen, json::array());
    const HelferStimme ohne("tts", prozess, "en", std::nullopt, std::nullopt);
    EXPECT_EQ(ohne.sprichObjekt(4, "Hallo", 1.25).dump(),
              R"({"id":4,"sprache":"en","tempo":1.25,"text":"Hallo","typ":"sprich"})");
    const HelferStimme mit("tts", prozess, "en", "M1", 1.05);
    EXPECT_EQ(mit.sprichObjekt(5, "Hallo", 1).dump(),
              R"({"grundtempo":1.05,"id":5,"sprache":"en","stimme":"M1","tempo":1.0,)"
              R"("text":"Hallo","typ":"sprich"})");
}

// A reply's rate must lie in 8000…192000 Hz: 1 Hz would make the 48 kHz conversion 48000 times
// the input's size.
TEST(HelferStimmeTest, RepliesWithoutUsableRateOrSamplesGiveNoResult) {
    const std::string klang = pcm(sinus(2400, 24000));
    const double t0 = base::HostClock::monotonicSeconds();
    const struct {
        json antwort;
        bool ergebnis;
    } faelle[] = {
        {ton(0, klang), false},
        {ton(1, klang), false},
        {ton(7999, klang), false},
        {ton(192001, klang), false},
        {ton(-24000, klang), false},
        {ton(8000, klang), true},
        {ton(192000, klang), true},
        {ton(24000, "kein base64!"), false},
        {ton(24000, klang + "="), false},
        {{{"typ", "ton"}, {"id", 1}, {"hz", 24000}}, false},
        {{{"typ", "ton"}, {"id", 1}, {"hz", "24000"}, {"pcm", klang}}, false},
    };
    for (const auto& fall : faelle) {
        EXPECT_EQ(HelferStimme::tonAus(fall.antwort, "Hallo", t0).has_value(), fall.ergebnis)
            << fall.antwort.dump().substr(0, 60);
    }
}

TEST(HelferStimmeTest, SamplesAreTrimmedConvertedAndFollowedByThePause) {
    // 0.1 s silence, 0.2 s tone, 0.1 s silence at 24 kHz
    std::vector<float> proben(2400, 0.0F);
    const std::vector<float> klang = sinus(4800, 24000);
    proben.insert(proben.end(), klang.begin(), klang.end());
    proben.resize(proben.size() + 2400, 0.0F);
    const double t0 = base::HostClock::monotonicSeconds();

    const struct {
        const char* text;
        std::size_t pause;
    } faelle[] = {{"Wie geht es?", 12000}, {"Also,", 5760}, {"und", 0}};
    for (const auto& fall : faelle) {
        const auto ergebnis = HelferStimme::tonAus(ton(24000, pcm(proben)), fall.text, t0);
        ASSERT_TRUE(ergebnis) << fall.text;
        // the tone's 0.2 s plus up to 15 ms kept on either side
        EXPECT_GE(ergebnis->dauerS, 0.2);
        EXPECT_LE(ergebnis->dauerS, 0.231);
        const auto sprache = static_cast<std::size_t>(ergebnis->dauerS * 48000);
        EXPECT_EQ(ergebnis->proben.size(), sprache + fall.pause) << fall.text;
        for (std::size_t i = sprache; i < ergebnis->proben.size(); ++i) {
            ASSERT_EQ(ergebnis->proben[i], 0.0F) << fall.text << " " << i;
        }
        EXPECT_GE(ergebnis->ersteMs, 0);
        EXPECT_EQ(ergebnis->ersteMs, ergebnis->gesamtMs);
    }

    // all silence: empty audio, not no result
    const auto still = HelferStimme::tonAus(ton(24000, pcm(std::vector<float>(4800, 0.0F))),
                                            "Hallo.", t0);
    ASSERT_TRUE(still);
    EXPECT_TRUE(still->proben.empty());
    EXPECT_EQ(still->dauerS, 0);
    const auto leer = HelferStimme::tonAus(ton(24000, ""), "Hallo.", t0);
    ASSERT_TRUE(leer);
    EXPECT_TRUE(leer->proben.empty());
}

struct Probe {
    std::shared_ptr<HelferStimme> stimme;
    Protokoll protokoll;

    explicit Probe(const json& schritte, HelferStimme::Grenzen grenzen = {}) {
        json skript = json::array({test::hallo(), test::bereit()});
        for (const json& schritt : schritte) skript.push_back(schritt);
        stimme = std::make_shared<HelferStimme>(
            "tts", test::fakeProzess("tts de→en", Stufe::vorlesen, skript), "en", std::nullopt,
            std::nullopt, grenzen);
        protokoll.verbinde(*stimme);
        EXPECT_TRUE(stimme->starte());
        EXPECT_TRUE(protokoll.warteAuf(1));
    }
};

TEST(HelferStimmeTest, SpeaksThroughTheHelper) {
    Probe probe(json::array({{{"warte", "sprich"}}, {{"ton", {{"samples", 4800}, {"hz", 24000}}}}}));
    const auto ergebnis = probe.stimme->sprich("Hallo Welt.", 1);
    ASSERT_TRUE(ergebnis);
    EXPECT_NEAR(ergebnis->dauerS, 0.2, 0.016);
    EXPECT_EQ(ergebnis->proben.size(),
              static_cast<std::size_t>(ergebnis->dauerS * 48000) + 12000);
}

// Each call has its own id: the two replies after a timed-out request reach their own callers
// in the reverse order, and the late reply for the request that gave up is dropped. The replies
// name their ids, since the two overlapping calls may reach the helper in either order.
TEST(HelferStimmeTest, OverlappingCallsAndLateRepliesFindTheirRequests) {
    const auto antwort = [](int id, const std::string& daten) {
        return json{{"aus", {{"typ", "ton"}, {"id", id}, {"hz", 24000}, {"pcm", daten}}}};
    };
    Probe probe(json::array({
                    {{"warte", "sprich"}},
                    {{"warte", "sprich"}},
                    {{"warte", "sprich"}},
                    antwort(1, ""),  // too late
                    antwort(3, pcm(sinus(4800, 24000))),
                    antwort(2, ""),
                }),
                // long enough for the two later replies on a loaded machine; only the first
                // request waits it out
                HelferStimme::Grenzen{.wartenS = 10});
    EXPECT_FALSE(probe.stimme->sprich("eins", 1));
    auto zwei = std::async(std::launch::async, [&] { return probe.stimme->sprich("zwei", 1); });
    const auto drei = probe.stimme->sprich("drei", 1);
    const auto zweiErgebnis = zwei.get();
    ASSERT_TRUE(drei);
    ASSERT_TRUE(zweiErgebnis);
    // whichever call was sent last got the tone, the other the empty reply
    EXPECT_NE(drei->proben.empty(), zweiErgebnis->proben.empty());
}

// A helper that fails while a sprich waits must not hold the speech queue for the whole wait.
TEST(HelferStimmeTest, FailureWakesWaitingRequestsAfterTheSwitchHeardOfIt) {
    Probe probe(json::array({{{"warte", "sprich"}}, {{"ende", 3}}}));
    const auto anfang = Clock::now();
    EXPECT_FALSE(probe.stimme->sprich("Hallo", 1));
    probe.protokoll.notiere("sprich zurück");
    EXPECT_LT(Clock::now() - anfang, std::chrono::seconds(10));
    EXPECT_EQ(probe.protokoll.eintraege(),
              (std::vector<std::string>{"bereit", "ausgefallen: Prozess beendet (Status 3)",
                                        "sprich zurück"}));
    // and a later call does not wait at all
    const auto danach = Clock::now();
    EXPECT_FALSE(probe.stimme->sprich("noch einmal", 1));
    EXPECT_LT(Clock::now() - danach, std::chrono::seconds(1));
}

TEST(HelferStimmeTest, StopWakesWaitingRequests) {
    Probe probe(json::array({{{"warte", "nie"}}}));
    auto wartend = std::async(std::launch::async, [&] { return probe.stimme->sprich("a", 1); });
    auto auchWartend = std::async(std::launch::async, [&] { return probe.stimme->sprich("b", 1); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto anfang = Clock::now();
    probe.stimme->stoppe();
    EXPECT_FALSE(wartend.get());
    EXPECT_FALSE(auchWartend.get());
    EXPECT_LT(Clock::now() - anfang, std::chrono::seconds(10));
    EXPECT_EQ(probe.stimme->zustand(), BausteinZustand::gestoppt());
}

}  // namespace
}  // namespace tessora
