#include "NorvKamera/transcript/ZudadavizerBericht.h"

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/HostClock.h"

namespace tessora {
namespace {

ZudadavizerKonfig konfig() {
    auto decoded = decodeZudadavizerKonfig(nlohmann::json::parse(R"({"fassung": 2,
        "paar": "en-de", "kennzeichen": "~/k.png", "sprachen": {"de": {"stimme": "anna"}},
        "bausteine": {"A": {"stufe": "erkennen", "art": "helfer"},
                      "T": {"stufe": "uebersetzen", "art": "apple-translation"}},
        "weichen": {"standard": {"erkennen": ["A"], "vergleich": {"erkennen": "A"}}}})"));
    EXPECT_TRUE(decoded);
    return decoded ? *decoded : ZudadavizerKonfig{};
}

std::shared_ptr<SatzProtokoll> protokoll(bool texte) {
    auto log = std::make_shared<SatzProtokoll>(ZudadavizerKonfig::Pruefen{}, texte,
                                               "2026-03-01T14:05:09Z", std::nullopt,
                                               std::make_shared<base::ManualClock>());
    log->aktualisiere("hoeren", "en", "de", 1, [](SatzProtokoll::Satz& satz) {
        satz.textQuelle = "hello / world";
        satz.textZiel = "hallo – welt";
        satz.asrMs = 120;
        satz.zeit = 1'772'373'909;
    });
    log->notiereWechsel("hoeren", "en", "de", Stufe::erkennen, std::nullopt, "A", "Start");
    return log;
}

TEST(ZudadavizerBerichtTest, TheDocumentHoldsSortedKeysAndTextsOnlyWhenTheLogKeepsThem) {
    const ZudadavizerBericht bericht(*protokoll(false), konfig(), {{"A", "A 1.0"}, {"Z", "?"}},
                                     1'772'373'909);
    EXPECT_EQ(bericht.bausteine,
              (std::map<std::string, std::string>{{"A", "helfer: A 1.0"},
                                                  {"T", "apple-translation"}}));
    const auto text = bericht.json();
    ASSERT_TRUE(text) << text.error();
    const auto json = nlohmann::json::parse(*text);
    std::string keys;
    for (const auto& [key, wert] : json.items()) keys += key + " ";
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
    EXPECT_LT(text->find("\"app\""), text->find("\"bausteine\""));

    const auto mitTexten = ZudadavizerBericht(*protokoll(true), konfig(), {}, 0).json();
    ASSERT_TRUE(mitTexten);
    // Non-ASCII and "/" as they are.
    EXPECT_NE(mitTexten->find("\"hello / world\""), std::string::npos);
    EXPECT_NE(mitTexten->find("\"hallo – welt\""), std::string::npos);
}

TEST(ZudadavizerBerichtTest, ANumberJsonCannotHoldFailsTheEncoding) {
    ZudadavizerBericht bericht(*protokoll(false), konfig(), {}, 0);
    bericht.saetze[0].asrMs = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(bericht.json());
    bericht.saetze[0].asrMs = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(bericht.json());
}

}  // namespace
}  // namespace tessora
