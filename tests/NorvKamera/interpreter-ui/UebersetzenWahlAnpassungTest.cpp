// Fitting a choice to the catalogue's usable pairs: the partner languages read both ways, the
// own-language options in their fixed order, the speaking targets with fremd first, and the
// adjustment that moves only eigen and the speaking target.

#include "NorvKamera/interpreter-ui/UebersetzenWahl.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tessora {
namespace {

using Paar = UebersetzenWahl::Paar;
using Codes = std::vector<std::string>;

// Each inner pair reads fremd first, then eigen. Order and duplicates are kept, because the option
// lists are tested against both.
std::vector<Paar> paare(std::initializer_list<std::pair<const char*, const char*>> list) {
    std::vector<Paar> result;
    for (const auto& [fremd, eigen] : list) result.push_back({.fremd = fremd, .eigen = eigen, .pakete = {}, .appBuild = 0});
    return result;
}

TEST(UebersetzenWahlAnpassungTest, OptionListsFollowThePairsInBothDirections) {
    // For "de" this yields en from the first pair, ro from the third and fr from the fourth, where
    // de stands on the fremd side. The repeated en pair adds nothing, so partners come in order of
    // first appearance.
    const auto katalog = paare({{"en", "de"}, {"ro", "en"}, {"ro", "de"}, {"de", "fr"}, {"en", "de"}});
    EXPECT_EQ(UebersetzenWahl::partner("de", katalog), (Codes{"en", "ro", "fr"}));
    EXPECT_EQ(UebersetzenWahl::partner("ro", katalog), (Codes{"en", "de"}));
    EXPECT_EQ(UebersetzenWahl::partner("it", katalog), Codes{});
    // The fixed order of the own languages, not the catalogue's.
    EXPECT_EQ(UebersetzenWahl::eigenOptionen("ro", katalog), (Codes{"de", "en"}));
    EXPECT_EQ(UebersetzenWahl::eigenOptionen("fr", katalog), Codes{"de"});
    EXPECT_EQ(UebersetzenWahl::eigenOptionen("it", katalog), Codes{});
    // fremd moves to the front, the others keep their order.
    EXPECT_EQ(UebersetzenWahl::sprechZielOptionen("de", "fr", katalog), (Codes{"fr", "en", "ro"}));
    // A fremd that is no partner is not added to the list.
    EXPECT_EQ(UebersetzenWahl::sprechZielOptionen("de", "it", katalog), (Codes{"en", "ro", "fr"}));
}

TEST(UebersetzenWahlAnpassungTest, TheAdjustmentMovesOnlyEigenAndTheSpeakingTarget) {
    struct Case {
        const char* what;
        std::vector<Paar> paare;
        std::string fremd, eigen, ichSpreche;
        std::optional<std::string> ziel;
        std::string eigenDanach;
        std::optional<std::string> zielDanach;
    };
    // The target cases trace like this: with ro-de only and ichSpreche de, the target en has no
    // pair, and the first option is ro. That equals fremd, so the target becomes empty. When fremd
    // is en instead, the empty target cannot stand for en any more and is set to ro.
    const std::vector<Case> cases{
        {"eigen without a pair becomes de", paare({{"ro", "de"}}), "ro", "en", "ro", std::nullopt, "de", std::nullopt},
        {"de before en", paare({{"ro", "en"}, {"ro", "de"}}), "ro", "fr", "ro", std::nullopt, "de", std::nullopt},
        {"eigen kept when neither pairs", paare({{"ro", "fr"}}), "ro", "en", "ro", std::nullopt, "en", std::nullopt},
        {"a target paired with ichSpreche stays", paare({{"ro", "de"}, {"en", "de"}}), "ro", "de", "de", "en", "de", "en"},
        {"the first option equal to fremd clears it", paare({{"ro", "de"}}), "ro", "de", "de", "en", "de", std::nullopt},
        {"fremd unpaired: first partner", paare({{"ro", "de"}}), "en", "de", "de", std::nullopt, "de", "ro"},
        {"ichSpreche equal to fremd keeps the target", paare({{"ro", "de"}}), "ro", "de", "ro", "it", "de", "it"},
        {"no partner of ichSpreche keeps the target", paare({{"ro", "de"}}), "ro", "de", "fr", "it", "de", "it"},
        {"a target equal to fremd is cleared", paare({{"en", "de"}}), "en", "de", "de", "en", "de", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fields that must not move get values other than the defaults where it matters, so an
        // adjustment that reset an, hoerenUebersetzt, andereDB or stimmen would break the
        // equality.
        UebersetzenWahl wahl;
        wahl.an = true;
        wahl.fremd = c.fremd;
        wahl.eigen = c.eigen;
        wahl.ichSpreche = c.ichSpreche;
        wahl.sprechZielWahl = c.ziel;
        wahl.hoerenUebersetzt = false;
        wahl.andereDB = -27;
        wahl.stimmen = {{"de", "stimme-1"}};

        // Copied only after everything is set, so the expectation differs from the input in at
        // most the two fields below.
        UebersetzenWahl erwartet = wahl;
        erwartet.eigen = c.eigenDanach;
        erwartet.sprechZielWahl = c.zielDanach;
        EXPECT_EQ(wahl.angepasst(c.paare), erwartet);
    }
}

TEST(UebersetzenWahlAnpassungTest, WithoutPairsEvenAnInvalidChoiceComesBackUnchanged) {
    UebersetzenWahl wahl;
    // "fr" is not among the own languages, and the target equals fremd. With pairs at hand both
    // would be open to change; an empty catalogue leaves them alone.
    wahl.eigen = "fr";
    wahl.sprechZielWahl = wahl.fremd;
    EXPECT_EQ(wahl.angepasst({}), wahl);
}

}  // namespace
}  // namespace tessora
