// How a figure's blend-shape names find their place among the 51 expression weights: the
// normal form, the candidates, direct matches with their priorities, aliases, and the two passes
// over one set.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "CharacterRender/figure/FigureAsset.h"

namespace tessora {
namespace {

// Checks how a shape name becomes a position in the list of expression weights. The tests follow
// the path of a name: its normal form, the candidates derived from it, a direct or alias lookup,
// and then matchShapes, which settles who gets a position when several names compete. Each row
// calls FigureAsset without an object, so rows carry no state over to the next.
TEST(FigureNamesTest, NormalFormsAndCandidates) {
    struct Case {
        const char* name;
        // The last non-empty piece between dots counts, so "a..b." gives "b". Underscore, hyphen
        // and colon merely drop out, as does a byte that is not valid UTF-8.
        const char* normal;
        // A second candidate appears where trailing digits can be cut, three at most:
        // "jawopen1234" leaves "jawopen1", which is why that name finds no match below. "123"
        // stays alone because cutting would leave nothing.
        std::vector<std::string> candidates;
    };
    for (const Case& c : std::vector<Case>{
             {"Face.Eye_Blink-Left", "eyeblinkleft", {"eyeblinkleft"}},
             {"mouthSmile_Left", "mouthsmileleft", {"mouthsmileleft"}},
             {"a..b.", "b", {"b"}},
             {"...", "", {""}},
             {"", "", {""}},
             {"jawOpen123", "jawopen123", {"jawopen123", "jawopen"}},
             {"jawOpen1234", "jawopen1234", {"jawopen1234", "jawopen1"}},
             {"123", "123", {"123"}},
             {"İris", "i\u0307ris", {"i\u0307ris"}},
             {"Ärger:Ⅻ½", "ärgerⅻ½", {"ärgerⅻ½"}},
             {"x\xff" "y", "xy", {"xy"}},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FigureAsset::normalizedName(c.name), c.normal);
        EXPECT_EQ(FigureAsset::nameCandidates(c.name), c.candidates);
    }
}

TEST(FigureNamesTest, DirectAndAliasMatches) {
    struct Case {
        const char* name;
        // No value means no match. A name with a direct position has no alias in these rows, so
        // the two lookups can be told apart.
        std::optional<int> direct, alias;
    };
    for (const Case& c : std::vector<Case>{
             {"eyeBlinkLeft", 8, std::nullopt},
             {"Head.eyeBlinkLeft", 8, std::nullopt},
             {"bs01_eyeBlinkLeft", 8, std::nullopt},
             {"eyeBlinkLeft2", 8, std::nullopt},
             {"eyeBlink_L", std::nullopt, std::nullopt},
             {"EyeBlinkL", std::nullopt, std::nullopt},
             {"jawOpen123", 24, std::nullopt},
             {"jawOpen1234", std::nullopt, std::nullopt},
             {"abcd12_jawOpen", std::nullopt, std::nullopt},
             {"ab1234jawOpen", std::nullopt, std::nullopt},
             {"123", std::nullopt, std::nullopt},
             {"", std::nullopt, std::nullopt},
             {"mouthUpperUpLeft", 47, std::nullopt},
             {"browInnerUpLeft", std::nullopt, 2},
             {"cheekPuffRight", std::nullopt, 5},
             {"eyeBlinkUpperLeft", std::nullopt, 8},
             {"eyeBlinkUpperLowerLeft", std::nullopt, std::nullopt},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FigureAsset::arkitIndex(c.name), c.direct);
        EXPECT_EQ(FigureAsset::aliasIndex(c.name), c.alias);
    }
}

TEST(FigureNamesTest, OneSetByPriorityThenAliases) {
    struct Case {
        const char* what;
        std::vector<std::string> names;
        // One entry per name, in the order of names; -1 marks a name that lost its position or
        // found none.
        std::vector<int> map;
    };
    for (const Case& c : std::vector<Case>{
             {"exact beats the same normal form", {"EyeBlinkLeft", "eyeBlinkLeft"}, {-1, 8}},
             {"the first of two equals stays", {"eyeBlinkLeft", "eyeBlinkLeft"}, {8, -1}},
             {"a prefix or a number is the weakest", {"_eyeBlinkLeft", "eyeBlinkLeft2"}, {8, -1}},
             {"aliases share", {"cheekPuffLeft", "cheekPuffRight", "eyeBlinkUpperLeft", "eyeBlinkLowerLeft"},
              {5, 5, 8, 8}},
             {"an alias never takes a direct position", {"eyeBlinkLeft", "eyeBlinkUpperLeft"}, {8, -1}},
         }) {
        SCOPED_TRACE(c.what);
        const FigureAsset::ShapeMatch m = FigureAsset::matchShapes(c.names);
        EXPECT_EQ(m.map, c.map);
        // A set, because aliases may share a position: the map {5, 5, 8, 8} uses just 5 and 8.
        std::set<int> used;
        for (int p : c.map)
            if (p >= 0) used.insert(p);
        EXPECT_EQ(m.used, used);
    }
}

TEST(FigureNamesTest, WeightsByNameAndTheTable) {
    EXPECT_EQ(FigureAsset::arkitNames.size(), 51u);
    EXPECT_EQ(FigureAsset::arkitNames[8], "eyeBlinkLeft");
    EXPECT_EQ(FigureAsset::arkitNames[50], "noseSneerRight");
    // Each table name must lead back to its own index; two entries with colliding forms would fail
    // here.
    for (std::size_t i = 0; i < FigureAsset::shapeCount; ++i)
        EXPECT_EQ(FigureAsset::arkitIndex(FigureAsset::arkitNames[i]), int(i));
    // Both spellings of the blink lead to position 8, where 0.75 must remain rather than 0.25.
    // "nichts" matches no expression and must not disturb the others.
    const auto list = FigureAsset::placeNamedWeights(
        {{"EyeBlinkLeft", 0.25f}, {"eyeBlinkLeft", 0.75f}, {"jawOpen", 0.5f}, {"nichts", 1.0f}});
    EXPECT_EQ(list[8], 0.75f);  // "eyeBlinkLeft" comes after "EyeBlinkLeft" by bytes
    EXPECT_EQ(list[24], 0.5f);
    EXPECT_EQ(list[0], 0.0f);
}

}  // namespace
}  // namespace tessora
