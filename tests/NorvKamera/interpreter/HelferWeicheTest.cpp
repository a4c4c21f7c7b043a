// Helper blocks under a real candidate switch: the switch hears a helper's failure through the
// block, answers of the failed block's requests come after that, and the next candidate takes
// over.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HandFristen.h"
#include "HelferTestHilfen.h"
#include "NorvKamera/interpreter/HelferUebersetzer.h"
#include "NorvKamera/interpreter/Weiche.h"
#include "base/HostClock.h"

namespace tessora {
namespace {

using nlohmann::json;

TEST(HelferWeicheTest, NextCandidateTakesOverFromAFailedHelper) {
    const auto fristen = std::make_shared<test::HandFristen>();
    const std::map<std::string, json> skripte = {
        {"eins", json::array({test::hallo(), test::bereit(), {{"warte", "satz"}},
                              {{"ende", 3}}})},
        {"zwei", json::array({test::hallo(), test::bereit(), {{"warte", "satz"}},
                              {{"antworte", {{"typ", "satz_ergebnis"}, {"text", "von zwei"}}}}})},
    };
    Weiche::Einstellung einstellung;
    einstellung.stufe = Stufe::uebersetzen;
    einstellung.ort = "hoeren de→en";
    einstellung.kandidaten = {"eins", "zwei"};
    einstellung.bereitS = 20;
    auto weiche = Weiche::erstelle(
        einstellung,
        [&](const std::string& name, bool) -> base::Expected<std::shared_ptr<Baustein>, ZudadavizerFehler> {
            return std::shared_ptr<Baustein>(std::make_shared<HelferUebersetzer>(
                name, test::fakeProzess(name + " de→en", Stufe::uebersetzen, skripte.at(name)),
                fristen));
        },
        fristen);
    const auto bereitMit = [&](const char* name) {
        return test::warteBis([&] {
            const Weiche::Stand stand = weiche->stand();
            return stand.aktiv == name && stand.aktivBereit;
        });
    };
    const test::Liste<std::optional<std::string>> antworten;
    const auto frage = [&] {
        auto uebersetzer = std::dynamic_pointer_cast<UebersetzenBaustein>(weiche->aktiv());
        ASSERT_TRUE(uebersetzer);
        uebersetzer->uebersetzeSatz("guten Tag", base::HostClock::monotonicSeconds() + 30,
                                    antworten.nimm());
    };

    weiche->weiter("Start", std::nullopt);
    ASSERT_TRUE(bereitMit("eins"));
    frage();
    ASSERT_TRUE(bereitMit("zwei"));
    EXPECT_EQ(weiche->stand().ausgefallen.at("eins"), "Prozess beendet (Status 3)");
    // The failed block answers its open request only after the switch has heard of the failure,
    // so under load that answer can come after the next candidate is ready: wait for it first.
    ASSERT_TRUE(antworten.warteAuf(1));
    frage();
    ASSERT_TRUE(antworten.warteAuf(2));
    EXPECT_EQ(antworten.werte(),
              (std::vector<std::optional<std::string>>{std::nullopt, "von zwei"}));
    const std::shared_ptr<Baustein> zwei = weiche->aktiv();
    weiche->stoppe();
    EXPECT_EQ(zwei->zustand(), BausteinZustand::gestoppt());
}

}  // namespace
}  // namespace tessora
