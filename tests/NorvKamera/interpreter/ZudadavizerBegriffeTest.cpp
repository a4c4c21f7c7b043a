// The run's term refresh: the user's terms at once, the known names on top once loaded, and the
// generations that keep a late names result from replacing a newer refresh.

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "LaufProbe.h"
#include "NorvKamera/terms/EinfacherBegriff.h"

namespace tessora {
namespace {

using test::begriff;
using test::LaufProbe;
using test::laufKonfig;
using Texte = std::vector<std::string>;

Texte schluessel(const Begriffsschutz& schutz) {
    Texte keys;
    for (const auto& [key, eintrag] : schutz.index) keys.push_back(key + "=" + eintrag.schreibung);
    return keys;
}

std::shared_ptr<const BekannteNamen> lexikon(std::string_view json) {
    auto gelesen = BekannteNamen::aus(base::asBytes(json));
    EXPECT_TRUE(gelesen);
    return gelesen ? *gelesen : nullptr;
}

Vokabular vokabular() {
    return Vokabular::aus({
        begriff("Tessora", {"Tesora", "  "}, "Tessohra"),
        // Its key is taken by the alias above, which keeps it.
        begriff("tesora", {}, std::nullopt, "en"),
        begriff("Ombrelon Werk", {}, std::nullopt, "en-GB"),
        begriff("Kaffee", {}, "Kaffe", "de"),
    });
}

TEST(ZudadavizerBegriffeTest, UserTermsAtOnceAndKnownNamesOnTopOfThem) {
    LaufProbe p;
    const auto lauf = p.erstelle(laufKonfig(R"({"begriffe_schutz": "platzhalter"})"));
    ASSERT_TRUE(lauf);
    lauf->setVokabular(vokabular());
    lauf->starte(&p.bildZiel, &p.mikrofon);
    const auto hoeren = lauf->hoeren();
    const auto sprechen = lauf->sprechen();
    ASSERT_TRUE(hoeren && sprechen);

    EXPECT_EQ(lauf->begriffeStand(), 2);
    EXPECT_EQ(hoeren->schutzStand(), 2);
    const auto schutz = hoeren->schutz();
    EXPECT_EQ(schutz->art, BegriffsschutzArt::platzhalter);
    EXPECT_EQ(schluessel(*schutz),
              (Texte{"ombrelon werk=Ombrelon Werk", "tesora=Tessora", "tessora=Tessora"}));
    EXPECT_EQ(schutz->laengste, 2);
    EXPECT_TRUE(schutz->index.at("tessora").schuetzen);
    EXPECT_FALSE(schutz->woerterbuch);
    // The voice speaks German: the terms of every language and the German ones.
    EXPECT_EQ(hoeren->sprechformen()->ersatz, (std::map<std::string, std::string>{
                                                  {"kaffee", "Kaffe"}, {"tessora", "Tessohra"}}));
    EXPECT_EQ(schluessel(*sprechen->schutz()),
              (Texte{"kaffee=Kaffee", "tesora=Tessora", "tessora=Tessora"}));
    EXPECT_EQ(sprechen->schutz()->laengste, 1);
    EXPECT_EQ(sprechen->sprechformen()->ersatz,
              (std::map<std::string, std::string>{{"tessora", "Tessohra"}}));
    EXPECT_EQ(p.hintergrund->wartend(), 2U);

    // A second refresh before the names have come: its own names must win.
    p.namen = lexikon(R"({"spalten": ["en", "sitelinks", "alias_en"], "eintraege": [
        ["OMBRELON WERK", 5], ["Paris", 10, ["Notre Dame de Paris"]]]})");
    p.woerterbuch = Woerterbuch::ausText("the\n", "en");
    lauf->aktualisiereBegriffe();
    EXPECT_EQ(lauf->begriffeStand(), 4);
    EXPECT_EQ(hoeren->schutzStand(), 4);
    std::vector<std::int64_t> staendeVorDenZweiten;
    p.beimNamen = [&] {
        if (p.namenFragen == 3) staendeVorDenZweiten = {hoeren->schutzStand(), sprechen->schutzStand()};
    };
    p.hintergrund->pumpe();
    EXPECT_EQ(p.namenFragen, 4);
    // The first refresh's names (generation 3) came after generation 4 and were dropped.
    EXPECT_EQ(staendeVorDenZweiten, (std::vector<std::int64_t>{4, 4}));
    EXPECT_EQ(hoeren->schutzStand(), 5);
    const auto mitNamen = hoeren->schutz();
    EXPECT_EQ(schluessel(*mitNamen),
              (Texte{"notre dame de paris=Notre Dame de Paris", "ombrelon werk=Ombrelon Werk",
                     "paris=Paris",
                     "tesora=Tessora", "tessora=Tessora"}));
    // The user's term outranks the known name of the same key.
    EXPECT_EQ(mitNamen->index.at("ombrelon werk").herkunft, Begriffsschutz::Herkunft::eigen);
    EXPECT_EQ(mitNamen->index.at("paris").herkunft, Begriffsschutz::Herkunft::oeffentlich);
    EXPECT_TRUE(mitNamen->index.at("paris").nurGross);
    EXPECT_EQ(mitNamen->laengste, 4);
    EXPECT_EQ(mitNamen->woerterbuch, p.woerterbuch);
    EXPECT_EQ(mitNamen->art, BegriffsschutzArt::platzhalter);
    EXPECT_EQ(hoeren->sprechformen()->ersatz.size(), 2U);
    // No German column: the German index takes the English names, but not the English aliases.
    EXPECT_EQ(sprechen->schutzStand(), 5);
    EXPECT_EQ(schluessel(*sprechen->schutz()),
              (Texte{"kaffee=Kaffee", "ombrelon werk=OMBRELON WERK", "paris=Paris",
                     "tesora=Tessora", "tessora=Tessora"}));
    EXPECT_EQ(sprechen->schutz()->woerterbuch, p.woerterbuch);
    lauf->stoppe(&p.bildZiel, &p.mikrofon);
}

TEST(ZudadavizerBegriffeTest, ProtectionOffGivesTheEmptyProtectionAndNoNamesTask) {
    LaufProbe p;
    const auto lauf = p.erstelle(laufKonfig(R"({"begriffe_schutz": "aus"})"));
    ASSERT_TRUE(lauf);
    lauf->setVokabular(vokabular());
    lauf->starte(&p.bildZiel, &p.mikrofon);
    for (const auto& kanal : lauf->kanaele()) {
        SCOPED_TRACE(kanal->name);
        EXPECT_EQ(kanal->schutzStand(), 2);
        const auto schutz = kanal->schutz();
        EXPECT_EQ(schutz->art, BegriffsschutzArt::aus);
        EXPECT_TRUE(schutz->index.empty());
        EXPECT_EQ(schutz->laengste, 0);
        EXPECT_EQ(kanal->sprechformen()->ersatz.count("tessora"), 1U);
    }
    EXPECT_EQ(p.hintergrund->wartend(), 0U);
    lauf->stoppe(&p.bildZiel, &p.mikrofon);
}

TEST(ZudadavizerBegriffeTest, ANamesTaskThatFindsTheRunGoneDoesNothing) {
    LaufProbe p;
    std::shared_ptr<ZudadavizerKanal> hoeren;
    {
        const auto lauf = p.laufend(laufKonfig());
        ASSERT_TRUE(lauf);
        hoeren = lauf->hoeren();
        lauf->stoppe(&p.bildZiel, &p.mikrofon);
    }
    p.namen = lexikon(R"({"spalten": ["en", "sitelinks"], "eintraege": []})");
    p.hintergrund->pumpe();
    EXPECT_EQ(hoeren->schutzStand(), 2);
}

}  // namespace
}  // namespace tessora
