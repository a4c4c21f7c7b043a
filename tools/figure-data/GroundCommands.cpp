// hoehe and netze: the ground's questions and one mesh piece of a world folder, read as the world
// asset reads them (the description, then the files it names, through the folder loader).

#include <charconv>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "Commands.h"
#include "CharacterRender/world/HeightGrid.h"
#include "CharacterRender/world/WorldFolder.h"
#include "CharacterRender/world/WorldMesh.h"

namespace tessora::figuredata {
namespace {

constexpr float maxRadius = 1000;  // larger disks would read for minutes

// The decoded description together with the loader for its folder. They travel together because
// the description names files that the same loader fetches later.
struct World {
    WorldAsset::Datei datei;
    WorldLoader load;
};

// Loads and decodes welt.json. Failures are reported here, so callers just return 1 when they get
// nothing.
std::optional<World> openWorld(const std::string& folder) {
    World world{{}, WorldFolder::loader(folder)};
    auto text = world.load("welt.json");
    if (!text) {
        tools::fail(describe(text.error()));
        return std::nullopt;
    }
    auto datei = WorldAsset::Datei::decode(base::toString(*text));
    if (!datei) {
        tools::fail("welt.json: " + datei.error().text());
        return std::nullopt;
    }
    // The description starts out empty and is filled only after decoding succeeded, so a returned
    // World always has a decoded one.
    world.datei = std::move(*datei);
    return world;
}

// The numbers after the question's name; none (with the usage error) when one is not a number.
std::optional<std::vector<float>> numbers(const tools::Arguments& arguments, std::size_t from, std::size_t count) {
    // The count must match exactly, extra words included: "--welt W height 1 2" has five
    // arguments, which is from 3 plus count 2.
    if (arguments.size() != from + count) return std::nullopt;
    std::vector<float> values;
    for (std::size_t i = from; i < arguments.size(); ++i) {
        const auto v = tools::readNumber<float>(arguments[i]);
        if (!v) return std::nullopt;
        values.push_back(*v);
    }
    return values;
}

int tooWide() { return tools::fail("Radius über 1000 wird abgelehnt"); }

// Finding no spot is a valid answer and prints "-", as a missing height does.
void printSpot(std::optional<std::pair<float, float>> spot) {
    if (spot) std::printf("%s %s\n", floatText(spot->first).c_str(), floatText(spot->second).c_str());
    else std::printf("-\n");
}

}  // namespace

// The arguments are --welt, the folder, the question and then its numbers from index 3. Each
// question checks its own numbers, prints one line and returns 0.
int hoehe(const tools::Arguments& arguments) {
    if (arguments.size() < 3 || arguments[0] != "--welt")
        return tools::badArguments("hoehe braucht --welt ORDNER und eine Frage");
    const std::string& question = arguments[2];
    // The world is opened and its grid built before the question is compared with the known ones.
    // With a folder that does not load, even a misspelt question ends with the folder's error.
    const auto world = openWorld(arguments[1]);
    if (!world) return 1;
    const auto& h = world->datei.hoehe;
    // The description gives the name of the height file, and below also the grid's counts, origin
    // and step, so the bytes have to be read with the values from the same welt.json.
    auto bytes = world->load(h.datei);
    if (!bytes) return tools::fail(describe(bytes.error()));
    auto grid = HeightGrid::make(*bytes, h.nx, h.nz, h.x0, h.z0, h.schritt);
    if (!grid) return tools::fail(grid.error().describe());

    const std::size_t from = 3;
    // Puts the command name before the usage text and returns the exit code for bad arguments.
    auto bad = [&](const char* usage) { return tools::badArguments(std::string("hoehe ") + usage); };
    if (question == "height") {
        const auto v = numbers(arguments, from, 2);
        if (!v) return bad("height X Z");
        const auto height = grid->height((*v)[0], (*v)[1]);
        // Where the grid has no height to give, "-" is printed and the exit code stays 0.
        std::printf("%s\n", height ? floatText(*height).c_str() : "-");
        return 0;
    }
    if (question == "level") {
        const auto v = numbers(arguments, from, 5);
        if (!v) return bad("level X Z RADIUS MINUP MAXSTEP");
        // The limit is tested before the grid is asked. Exactly 1000 still passes.
        if ((*v)[2] > maxRadius) return tooWide();
        std::printf("%s\n", grid->isLevel((*v)[0], (*v)[1], (*v)[2], (*v)[3], (*v)[4]) ? "true" : "false");
        return 0;
    }
    if (question == "open") {
        const auto v = numbers(arguments, from, 4);
        if (!v) return bad("open X Z RADIUS RISE");
        if ((*v)[2] > maxRadius) return tooWide();
        std::printf("%s\n", floatText(grid->openness((*v)[0], (*v)[1], (*v)[2], (*v)[3])).c_str());
        return 0;
    }
    if (question == "view") {
        const auto v = numbers(arguments, from, 5);
        if (!v) return bad("view X Z HEADING RISE MAX");
        // Here the limited number is the fifth one, MAX, because this question has no radius.
        if ((*v)[4] > maxRadius) return tooWide();
        std::printf("%s\n", floatText(grid->freeDistance((*v)[0], (*v)[1], (*v)[2], (*v)[3], (*v)[4])).c_str());
        return 0;
    }
    if (question == "heading") {
        const auto v = numbers(arguments, from, 3);
        if (!v) return bad("heading X Z RISE");
        std::printf("%s\n", floatText(grid->bestHeading((*v)[0], (*v)[1], (*v)[2])).c_str());
        return 0;
    }
    if (question == "spot") {
        // spot [NEAR_X NEAR_Z [HEADING [MINVIEW [LEVELRADIUS [MINOPEN]]]]]; "-" leaves one out
        std::optional<std::pair<float, float>> near;
        std::optional<float> heading;
        // These values hold for each place that is left out or given as "-".
        float minView = 0, levelRadius = 1, minOpen = 0.5f;
        const tools::Arguments rest(arguments.begin() + std::ptrdiff_t(from), arguments.end());
        // Gives nothing for a place past the end of the list or one holding "-", so the default
        // set above stays in force.
        auto value = [&](std::size_t i) { return i < rest.size() && rest[i] != "-" ? tools::readNumber<float>(rest[i]) : std::nullopt; };
        // No arguments at all are fine and ask for a spot without a wished position. A single one
        // is refused, because an X needs its Z.
        if (rest.size() > 6 || (rest.size() == 1)) return bad("spot [X Z [HEADING [MINVIEW [LEVELRADIUS [MINOPEN]]]]]");
        // A "-" in the X place leaves out the whole position, and Z is then not read.
        if (rest.size() >= 2 && rest[0] != "-") {
            const auto x = value(0), z = value(1);
            if (!x || !z) return bad("spot: X Z sind Zahlen");
            near = std::pair{*x, *z};
        }
        // The places are fixed, so a later value needs "-" for those skipped. "spot - - 1.5 - 2"
        // leaves the position out, sets heading 1.5 and levelRadius 2, and keeps minView 0 and
        // minOpen 0.5.
        if (const auto v = value(2)) heading = *v;
        if (const auto v = value(3)) minView = *v;
        if (const auto v = value(4)) levelRadius = *v;
        if (const auto v = value(5)) minOpen = *v;
        // Checked after the defaults are settled, so it sees the radius that will really be used.
        if (levelRadius > maxRadius) return tooWide();
        printSpot(grid->findSpot(near, heading, minView, levelRadius, minOpen));
        return 0;
    }
    return tools::badArguments("hoehe kennt »" + question + "« nicht");
}

// Decodes a single mesh piece and prints its counts, material and bounds.
int netze(const tools::Arguments& arguments) {
    std::map<std::string, std::string> options{{"--welt", ""}, {"--stueck", ""}};
    if (const int code = tools::readOptions("netze", arguments, options, {"--welt", "--stueck"})) return code;
    const auto index = tools::readNumber<std::int64_t>(options["--stueck"]);
    // Refusing negative numbers here keeps the later casts to std::size_t from changing the value.
    if (!index || *index < 0) return tools::badArguments("--stueck braucht eine Stücknummer");
    const auto world = openWorld(options["--welt"]);
    if (!world) return 1;
    // Piece numbers start at 0: with three pieces, 0 to 2 pass. This test must stay ahead of the
    // stuecke[] access below, which does not check its index.
    if (std::size_t(*index) >= world->datei.stuecke.size())
        return tools::fail("welt.json hat kein Stück " + std::to_string(*index));
    // The mesh file has a fixed name, unlike the height file, whose name comes from the
    // description. It is loaded whole, even for one piece.
    auto netzeBytes = world->load("netze.bin");
    if (!netzeBytes) return tools::fail(describe(netzeBytes.error()));
    const auto& piece = world->datei.stuecke[std::size_t(*index)];
    auto mesh = WorldMesh::decode(*netzeBytes, piece, *index);
    if (!mesh) return tools::fail(mesh.error().describe());
    const auto& part = mesh->part;
    // The corner count and material come from the description, the index count and width from the
    // decoded mesh. The casts are there because %lld needs exactly long long, which std::int64_t
    // is not on every platform.
    std::printf("Stück %lld: %lld Ecken, %lld Indizes (%s), Material %lld\n", static_cast<long long>(*index),
                static_cast<long long>(piece.ecken), static_cast<long long>(part.indexCount),
                mesh->index16 ? "16 Bit" : "32 Bit", static_cast<long long>(piece.material));
    std::printf("Grenzen %s %s %s … %s %s %s\n", floatText(part.boundsMin[0]).c_str(), floatText(part.boundsMin[1]).c_str(),
                floatText(part.boundsMin[2]).c_str(), floatText(part.boundsMax[0]).c_str(),
                floatText(part.boundsMax[1]).c_str(), floatText(part.boundsMax[2]).c_str());
    return 0;
}

}  // namespace tessora::figuredata
