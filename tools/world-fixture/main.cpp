// tessora-world-fixture --out DIR: a small deterministic world folder for tests and tools.
// "welt.json" (format 2) with three materials (two share "gras.png", one "durchsichtig") and
// four pieces (16- and 32-bit indices, one 200 wide along x, one far off); "hoehe.bin", 64 × 64
// points 0.5 apart with a hill, a wall and a hole without ground at x = z = 4; "netze.bin"; and
// the files a package leaves out or keeps: "notes.log", ".hidden", "sub/.hidden2".
// Exit 0, 1 with the error on stderr, 2 on a usage error.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "Subcommands.h"
#include "base/Bytes.h"
#include "base/Files.h"

namespace {

namespace fs = std::filesystem;
using tessora::base::Bytes;

constexpr int gridSide = 64;
constexpr float gridStep = 0.5f;
constexpr float gridOrigin = -8;  // x0 = z0: the grid spans −8 … 23.5

int failed(const std::string& message) {
    std::fprintf(stderr, "tessora-world-fixture: %s\n", message.c_str());
    return 1;
}

void put(Bytes& out, const void* value, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(value);
    out.insert(out.end(), p, p + size);
}
void putFloat(Bytes& out, float v) { put(out, &v, 4); }
void put16(Bytes& out, std::uint16_t v) { put(out, &v, 2); }
void put32(Bytes& out, std::uint32_t v) { put(out, &v, 4); }

Bytes heightFile() {
    Bytes out;
    std::vector<float> up;
    for (int j = 0; j < gridSide; ++j) {
        for (int i = 0; i < gridSide; ++i) {
            const float x = gridOrigin + gridStep * float(i), z = gridOrigin + gridStep * float(j);
            float h = 0;
            const float r2 = (x - 10) * (x - 10) + (z - 10) * (z - 10);
            h += 2.0f * std::exp(-r2 / 8);              // a hill around (10, 10)
            if (x >= 0 && x < 1 && z >= -4) h += 3;      // a wall along z at x = 0 … 1
            if (x == 4 && z == 4) h = std::numeric_limits<float>::quiet_NaN();  // a hole
            putFloat(out, h);
            up.push_back(x >= 0 && x < 1 ? 0.0f : std::exp(-r2 / 40) * 0.2f + 0.8f);
        }
    }
    for (float u : up) putFloat(out, u);
    return out;
}

struct Piece {
    int material;
    bool index16;
    float min[3];
    float max[3];
    int columns;  // a grid of columns × 2 vertices
};

// A strip of quads between the bounds: quantised positions, an upward normal, uv halves.
Bytes pieceBytes(const Piece& piece, std::int64_t& vertices, std::int64_t& indices) {
    Bytes out;
    const int n = 2 * piece.columns;
    for (int c = 0; c < piece.columns; ++c) {
        for (int r = 0; r < 2; ++r) {
            put16(out, std::uint16_t(65535 * c / (piece.columns - 1)));
            put16(out, std::uint16_t(r * 20000));
            put16(out, std::uint16_t(r * 65535));
            out.push_back(0);
            out.push_back(0);
            put16(out, std::uint16_t(c % 2 ? 0x3C00 : 0));  // u: 1 or 0
            put16(out, std::uint16_t(r ? 0x3C00 : 0));
        }
    }
    std::vector<std::uint32_t> list;
    for (int c = 0; c + 1 < piece.columns; ++c) {
        const auto a = std::uint32_t(2 * c);
        for (const std::uint32_t k : {a, a + 1, a + 2, a + 1, a + 3, a + 2}) list.push_back(k);
    }
    for (auto k : list) {
        if (piece.index16) put16(out, std::uint16_t(k));
        else put32(out, k);
    }
    vertices = n;
    indices = std::int64_t(list.size());
    return out;
}

int write(const fs::path& path, tessora::base::ByteView bytes) {
    std::error_code ignored;
    fs::create_directories(path.parent_path(), ignored);
    auto written = tessora::base::writeFileAtomically(path, bytes, 0644);
    if (!written) return failed(path.string() + ": " + tessora::base::describe(written.error()));
    return 0;
}

int run(const tessora::tools::Arguments& arguments) {
    std::map<std::string, std::string> options{{"--out", ""}};
    if (const int code = tessora::tools::readOptions("tessora-world-fixture", arguments, options, {"--out"}))
        return code;
    const fs::path out = options["--out"];

    const Piece pieces[] = {
        {0, true, {-4, 0, -4}, {4, 0.5f, 4}, 8},        // the ground near the middle
        {1, false, {-100, 0, 2}, {100, 1, 3}, 40},      // 200 wide along x, 32-bit indices
        {2, true, {9, 0, 9}, {11, 2, 11}, 4},           // transparent, on the hill
        {0, false, {900, 0, 900}, {910, 5, 910}, 6},    // far off
    };
    Bytes netze;
    nlohmann::ordered_json stuecke = nlohmann::ordered_json::array();
    for (const auto& p : pieces) {
        std::int64_t vertices = 0, indices = 0;
        const std::int64_t offset = std::int64_t(netze.size());
        const Bytes bytes = pieceBytes(p, vertices, indices);
        netze.insert(netze.end(), bytes.begin(), bytes.end());
        while (netze.size() % 4 != 0) netze.push_back(0);
        stuecke.push_back({{"material", p.material},
                           {"offset", offset},
                           {"ecken", vertices},
                           {"indizes", indices},
                           {"index16", p.index16},
                           {"min", {p.min[0], p.min[1], p.min[2]}},
                           {"max", {p.max[0], p.max[1], p.max[2]}}});
    }
    const nlohmann::ordered_json welt = {
        {"format", 2},
        {"grenzen", {{"min", {-100, 0, -8}}, {"max", {910, 5, 910}}}},
        {"hoehe",
         {{"datei", "hoehe.bin"}, {"x0", gridOrigin}, {"z0", gridOrigin}, {"schritt", gridStep}, {"nx", gridSide},
          {"nz", gridSide}}},
        {"materialien",
         {{{"name", "Gras"}, {"textur", "gras.png"}, {"farbe", {0.4, 0.7, 0.3}}, {"art", "deckend"}, {"schwelle", 0.5}},
          {{"name", "Hecke"}, {"textur", "gras.png"}, {"farbe", {0.2, 0.5, 0.2}}, {"art", "ausgeschnitten"},
           {"schwelle", 0.4}},
          {{"name", "Glas"}, {"farbe", {0.8, 0.9, 1.0, 0.3}}, {"art", "durchsichtig"}, {"schwelle", 0}}}},
        {"stuecke", stuecke},
    };

    cv::Mat grass(16, 16, CV_8UC3);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) grass.at<cv::Vec3b>(y, x) = cv::Vec3b(40, std::uint8_t(120 + 8 * ((x + y) % 8)), 60);
    std::vector<std::uint8_t> png;
    if (!cv::imencode(".png", grass, png)) return failed("gras.png nicht kodierbar");

    const std::string description = welt.dump(2);
    if (int rc = write(out / "welt.json", tessora::base::asBytes(description))) return rc;
    if (int rc = write(out / "hoehe.bin", heightFile())) return rc;
    if (int rc = write(out / "netze.bin", netze)) return rc;
    if (int rc = write(out / "gras.png", png)) return rc;
    if (int rc = write(out / "notes.log", tessora::base::asBytes("left out of packages\n"))) return rc;
    if (int rc = write(out / ".hidden", tessora::base::asBytes("left out of packages\n"))) return rc;
    if (int rc = write(out / "sub" / ".hidden2", tessora::base::asBytes("packed: hidden below the top\n"))) return rc;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    tessora::tools::Arguments arguments(argv + 1, argv + argc);
    return run(arguments);
}
