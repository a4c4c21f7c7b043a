// The fixture world read as the world asset will read it: the description through the folder
// loader, the height grid and every mesh piece; and packed, read back through the package.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "CharacterRender/world/HeightGrid.h"
#include "CharacterRender/world/WorldFolder.h"
#include "CharacterRender/world/WorldMesh.h"
#include "CharacterRender/world/WorldPackage.h"

namespace tessora {
namespace {

// Reads one small world from two sources with the same checks. readWorld sees nothing but a
// function from file name to bytes, so the folder and the package must deliver the same content.
// The description comes first, because the height file's name, the grid's geometry and the list of
// mesh pieces are taken from it. The last test needs no files: it decodes broken descriptions and
// compares the path each error reports.
const std::filesystem::path fixture = TESSORA_BINARY_DIR "/fixtures/world";

// Returns void because ASSERT macros need that; a failed one leaves this function, not the calling
// test.
void readWorld(const WorldLoader& load) {
    auto text = load("welt.json");
    ASSERT_TRUE(text) << describe(text.error());
    auto datei = WorldAsset::Datei::decode(base::toString(*text));
    ASSERT_TRUE(datei) << datei.error().text();
    EXPECT_EQ(datei->format, 2);
    ASSERT_EQ(datei->materialien.size(), 3u);
    EXPECT_EQ(datei->materialien[0].textur, datei->materialien[1].textur);
    EXPECT_EQ(datei->materialien[2].art, "durchsichtig");
    ASSERT_EQ(datei->stuecke.size(), 4u);

    auto heights = load(datei->hoehe.datei);
    ASSERT_TRUE(heights) << describe(heights.error());
    const auto& h = datei->hoehe;
    // The byte count must fit the geometry: a height and an up value of four bytes each per cell,
    // so 4 × 3 cells take 96 bytes.
    auto grid = HeightGrid::make(*heights, h.nx, h.nz, h.x0, h.z0, h.schritt);
    ASSERT_TRUE(grid) << grid.error().describe();
    EXPECT_FALSE(grid->height(4, 4));  // the hole
    EXPECT_TRUE(grid->height(10, 10));
    EXPECT_GT(*grid->height(10, 10), *grid->height(-6, -6));  // the hill

    auto netze = load("netze.bin");
    ASSERT_TRUE(netze);
    // Make sure the fixture holds pieces with both index widths, so that both ways of decoding are
    // exercised.
    bool saw16 = false, saw32 = false;
    for (std::size_t i = 0; i < datei->stuecke.size(); ++i) {
        const auto& piece = datei->stuecke[i];
        (piece.index16 ? saw16 : saw32) = true;
        auto mesh = WorldMesh::decode(*netze, piece, std::int64_t(i));
        ASSERT_TRUE(mesh) << mesh.error().describe();
        // A vertex takes 32 bytes, so 100 of them give 3200.
        EXPECT_EQ(mesh->vertices.size(), std::size_t(piece.ecken) * 32);
    }
    EXPECT_TRUE(saw16 && saw32);
    EXPECT_TRUE(load("gras.png"));
}

TEST(FixtureWorld, ReadsFromTheFolder) { readWorld(WorldFolder::loader(fixture)); }

TEST(FixtureWorld, ReadsThroughAPackage) {
    const auto key = SymmetricKey::make(base::Bytes(24, 9)).value();
    auto file = WorldPackage::build(fixture, key);
    ASSERT_TRUE(file) << describe(file.error());
    auto package = WorldPackage::open(*file, key, WorldPackage::checksum(*file));
    ASSERT_TRUE(package) << describe(package.error());
    // The names are paths relative to the folder, joined with a slash; a dot file in a subfolder
    // is packed too.
    EXPECT_EQ(package->names(),
              (std::vector<std::string>{"gras.png", "hoehe.bin", "netze.bin", "sub/.hidden2", "welt.json"}));
    // The lambda refers to package, which outlives the call.
    readWorld([&](std::string_view name) { return package->data(name); });
}

TEST(FixtureWorld, DescriptionFailuresNameTheirKey) {
    struct Case {
        const char* text;
        const char* path;
    };
    // A fragment without outer braces, to be placed between the format and the part that fails.
    const std::string good = R"("grenzen":{"min":[0,0,0],"max":[1,1,1]},"hoehe":{"datei":"h","x0":0,"z0":0,"schritt":1,"nx":1,"nz":1})";
    // Decoding reports the first failure: the first text also lacks grenzen.min, yet the error
    // names format. A null text is assembled in the loop, chosen by the path.
    const Case cases[] = {
        {R"({"grenzen":{}})", "format"},
        {R"({"format":2,"grenzen":{"min":[0,0],"max":[1,1,1]}})", "grenzen.min"},
        {R"({"format":2,"grenzen":{"min":[0,0,0],"max":[1,1,1]},"hoehe":{"datei":"h","x0":"a"}})", "hoehe.x0"},
        {nullptr, "materialien[0].farbe"},
        {nullptr, "stuecke[0].max"},
    };
    for (const auto& c : cases) {
        std::string text = c.text ? c.text : "";
        if (!c.text && std::string(c.path).starts_with("materialien"))
            text = "{\"format\":2," + good +
                   R"(,"materialien":[{"name":"g","art":"durchsichtig","farbe":[1,1,1],"schwelle":0}],"stuecke":[]})";
        else if (!c.text)
            text = "{\"format\":2," + good +
                   R"(,"materialien":[],"stuecke":[{"material":0,"offset":0,"ecken":0,"indizes":0,"index16":true,"min":[0,0,0],"max":[1]}]})";
        auto datei = WorldAsset::Datei::decode(text);
        // Stops before error() is asked of a result that holds none.
        ASSERT_FALSE(datei) << c.path;
        EXPECT_EQ(datei.error().path, c.path);
    }
}

}  // namespace
}  // namespace tessora
