/*
 * Pins the voice table as callers see it: which voices a language offers and in what order, how a
 * single voice is looked up, and how gender converts to and from text.
 */
#include "NorvKamera/speech/Stimmenkatalog.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tessora {
namespace {

std::vector<std::string> namen(const std::vector<Stimmenkatalog::Stimme>& stimmen) {
    std::vector<std::string> result;
    for (const auto& stimme : stimmen) result.emplace_back(stimme.name);
    return result;
}

TEST(StimmenkatalogTest, VoicesOfALanguageWomenFirstInTableOrder) {
    EXPECT_EQ(namen(Stimmenkatalog::stimmen("de")),
              (std::vector<std::string>{"Hanna", "Lea", "Jonas", "Felix", "Lukas"}));
    EXPECT_EQ(namen(Stimmenkatalog::stimmen("en")),
              (std::vector<std::string>{"Olivia", "Chloe", "Ruby", "Emma", "Grace", "James",
                                        "Oliver", "Henry", "Jack", "Leo"}));
    EXPECT_TRUE(Stimmenkatalog::stimmen("fr").empty());
    EXPECT_EQ(Stimmenkatalog::stimmen("ro").size(), 10U);
    // Fixes a position in the whole table. The hex escapes end at `t`, which is no hex digit, so
    // the rest of the name can follow directly.
    EXPECT_EQ(Stimmenkatalog::alle()[23].name, "\xC8\x98tefan");
    EXPECT_EQ(Stimmenkatalog::alle()[0].id(), "de-F2");
}

TEST(StimmenkatalogTest, OneVoiceFallsBackToTheFirstOfItsLanguage) {
    // The short code decides, not the place in the list: M3 is Felix, the second man listed. An
    // unknown or absent code falls back to the first voice, but an unknown language yields
    // nothing.
    EXPECT_EQ(Stimmenkatalog::stimme("de", "M3")->name, "Felix");
    EXPECT_EQ(Stimmenkatalog::stimme("de", "X9")->name, "Hanna");
    EXPECT_EQ(Stimmenkatalog::stimme("de", std::nullopt)->name, "Hanna");
    EXPECT_EQ(Stimmenkatalog::stimme("de", "F1")->grundtempo, 1.2);
    EXPECT_EQ(Stimmenkatalog::stimme("fr", "F1"), std::nullopt);
}

TEST(StimmenkatalogTest, GenderTextForm) {
    EXPECT_EQ(Stimmenkatalog::text(Stimmenkatalog::Geschlecht::frau), "frau");
    EXPECT_EQ(Stimmenkatalog::geschlechtAus("mann"), Stimmenkatalog::Geschlecht::mann);
    // The text form is case-sensitive; other spellings give no value instead of a default.
    EXPECT_EQ(Stimmenkatalog::geschlechtAus("Mann"), std::nullopt);
}

}  // namespace
}  // namespace tessora
