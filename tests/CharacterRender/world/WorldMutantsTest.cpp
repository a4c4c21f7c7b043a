// Seeded mutants of the fixture world's files: the description, the height file, the mesh file and
// a protected file. Bit flips, truncations and fields overwritten with boundary values must give a
// value or the right typed error, never a crash; the sanitizer build checks every read.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CharacterRender/figure/ProtectedFigure.h"
#include "CharacterRender/world/HeightGrid.h"
#include "CharacterRender/world/WorldAsset.h"
#include "CharacterRender/world/WorldFolder.h"
#include "CharacterRender/world/WorldMesh.h"
#include "base/Files.h"

namespace tessora {
namespace {

namespace fs = std::filesystem;
using base::Bytes;
using json = nlohmann::json;

const fs::path fixture = TESSORA_BINARY_DIR "/fixtures/world";

Bytes fixtureFile(const char* name) { return base::readFile(fixture / name).value(); }

void flipBits(Bytes& bytes, std::mt19937& rng) {
    for (int k = 0, n = 1 + int(rng() % 4); k < n; ++k)
        bytes[rng() % bytes.size()] ^= std::uint8_t(1u << (rng() % 8));
}

// The two damages every file gets: a few bits flipped (kind 0) or the file cut short (else).
void damage(Bytes& bytes, std::mt19937& rng, unsigned kind) {
    if (kind == 0)
        flipBits(bytes, rng);
    else
        bytes.resize(rng() % bytes.size());
}

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();

// Values a stored field may hold: wrapping integers, limits, reals, names out of the folder.
std::vector<json> boundaryValues() {
    return {0,
            -1,
            1,
            int64Max,
            int64Min,
            std::int64_t(1) << 62,
            (std::int64_t(1) << 61) + 1,
            1e308,
            -1e308,
            1.5,
            -0.0,
            1e-45,
            "../x",
            "/etc/passwd",
            "",
            ".",
            "sub/../hoehe.bin",
            std::string("hoehe.bin\0x", 11),
            nullptr,
            true,
            json::array(),
            json::array({1, 2}),
            json::object()};
}

// Every leaf of a description can be replaced or removed; the result is still JSON.
std::string editedField(const json& description, std::mt19937& rng, const std::vector<json>& values) {
    const json flat = description.flatten();
    auto leaf = flat.begin();
    std::advance(leaf, std::ptrdiff_t(rng() % flat.size()));
    const json::json_pointer at(leaf.key());
    json edited = description;
    if (rng() % 8 == 0) {
        json& parent = edited.at(at.parent_pointer());
        if (parent.is_object())
            parent.erase(at.back());
        else
            parent.erase(std::stoul(at.back()));
    } else {
        edited.at(at) = values[rng() % values.size()];
    }
    return edited.dump();
}

// A height grid's questions over its corners, centre and points that are not finite.
void askGrid(const HeightGrid& grid, bool searchSpot) {
    const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
    const float far = grid.step * float(grid.nx);
    const float points[][2] = {{grid.x0, grid.z0}, {grid.x0 + far / 2, grid.z0 + far / 2},
                               {grid.x0 + far, grid.z0 + far}, {nan, 0}, {inf, -inf}, {1e30f, -1e30f}};
    for (const auto& p : points) {
        (void)grid.cellIndex(p[0], p[1]);
        (void)grid.height(p[0], p[1]);
        (void)grid.isLevel(p[0], p[1], 1, 0.9f, 0.2f);
        (void)grid.openness(p[0], p[1], 2, 0.5f);
        (void)grid.freeDistance(p[0], p[1], 45, 0.5f, 20);
        (void)grid.bestHeading(p[0], p[1], 0.5f);
    }
    if (searchSpot) {
        (void)grid.findSpot(std::nullopt, std::nullopt, 1, 0.5f, 0.5f);
        (void)grid.findSpot(std::pair{nan, inf}, 90.0f, 1, 0.5f, 0.5f);
    }
}

// A decoded piece keeps its sizes and only indices below its vertex count.
void expectSoundPiece(const WorldMeshData& mesh, const WorldAsset::Datei::Stueck& piece) {
    EXPECT_EQ(mesh.vertices.size(), std::size_t(piece.ecken) * WorldMeshData::vertexStride);
    const std::size_t k = piece.index16 ? 2 : 4;
    ASSERT_EQ(mesh.indices.size(), std::size_t(piece.indizes) * k);
    for (std::size_t at = 0; at < mesh.indices.size(); at += k) {
        std::uint32_t index = 0;
        for (std::size_t b = 0; b < k; ++b) index |= std::uint32_t(mesh.indices[at + b]) << (8 * b);
        ASSERT_LT(std::int64_t(index), piece.ecken);
    }
}

// The description read as the world asset reads it, and everything it names: the height grid, the
// textures and every mesh piece.
void readWholeWorld(const std::string& text, const Bytes& netze, const WorldAsset::Datei& original) {
    auto datei = WorldAsset::Datei::decode(text);
    if (!datei) {
        EXPECT_FALSE(datei.error().text().empty());
        return;
    }
    const WorldLoader load = WorldFolder::loader(fixture);
    const auto& h = datei->hoehe;
    auto heights = load(h.datei);
    if (!WorldFolder::isValidName(h.datei)) {
        ASSERT_FALSE(heights) << h.datei;
        EXPECT_EQ(describe(heights.error()), "Weltdatei ungültig: " + h.datei);
    }
    if (heights) {
        auto grid = HeightGrid::make(*heights, h.nx, h.nz, h.x0, h.z0, h.schritt);
        if (grid) {
            const auto& o = original.hoehe;
            const bool changed = h.datei != o.datei || h.nx != o.nx || h.x0 != o.x0 || h.z0 != o.z0 ||
                                 h.schritt != o.schritt;
            askGrid(*grid, changed);
        } else {
            EXPECT_EQ(grid.error().describe().rfind("hoehe.bin: ", 0), 0u) << grid.error().describe();
        }
    }
    for (const auto& material : datei->materialien) {
        if (!material.textur) continue;
        auto texture = load(*material.textur);
        if (!WorldFolder::isValidName(*material.textur)) {
            EXPECT_FALSE(texture) << *material.textur;
        }
    }
    for (std::size_t i = 0; i < datei->stuecke.size(); ++i) {
        const auto& piece = datei->stuecke[i];
        auto mesh = WorldMesh::decode(netze, piece, std::int64_t(i));
        if (mesh)
            expectSoundPiece(*mesh, piece);
        else
            EXPECT_EQ(mesh.error().describe().rfind("Stück " + std::to_string(i), 0), 0u)
                << mesh.error().describe();
    }
}

TEST(WorldMutants, DescriptionsDecodeOrFailCleanly) {
    const std::string text = base::toString(fixtureFile("welt.json"));
    const Bytes netze = fixtureFile("netze.bin");
    const WorldAsset::Datei original = WorldAsset::Datei::decode(text).value();
    const json description = json::parse(text);
    const auto values = boundaryValues();
    std::mt19937 rng(23130);
    for (int i = 0; i < 3000; ++i) {
        std::string mutant;
        if (const unsigned kind = rng() % 4; kind < 2) {
            Bytes bytes(text.begin(), text.end());
            damage(bytes, rng, kind);
            mutant = base::toString(bytes);
        } else {
            mutant = editedField(description, rng, values);
        }
        SCOPED_TRACE(mutant);
        readWholeWorld(mutant, netze, original);
        if (testing::Test::HasFatalFailure()) return;
    }
}

// The height file's bytes damaged under the fixture's geometry: a cut file is the size failure,
// altered floats (NaN and infinities among them) still answer every question.
TEST(WorldMutants, HeightFilesGiveAGridOrTheSizeFailure) {
    const Bytes file = fixtureFile("hoehe.bin");
    const auto h = WorldAsset::Datei::decode(base::toString(fixtureFile("welt.json"))).value().hoehe;
    const std::uint32_t patterns[] = {0x7fc00000u, 0xff800000u, 0x7f800000u, 0x80000000u, 0x00000001u,
                                      0x7f7fffffu};
    std::mt19937 rng(23132);
    for (int i = 0; i < 400; ++i) {
        Bytes m = file;
        switch (const unsigned kind = rng() % 3) {
        case 0:
        case 1:
            damage(m, rng, kind);
            break;
        default: {
            const std::size_t at = (rng() % (m.size() / 4)) * 4;
            const std::uint32_t bits = patterns[rng() % std::size(patterns)];
            for (int b = 0; b < 4; ++b) m[at + std::size_t(b)] = std::uint8_t(bits >> (8 * b));
        }
        }
        auto grid = HeightGrid::make(m, h.nx, h.nz, h.x0, h.z0, h.schritt);
        if (m.size() != file.size()) {
            ASSERT_FALSE(grid);
            EXPECT_EQ(grid.error().describe(), "hoehe.bin: " + std::to_string(m.size()) + " Byte");
            continue;
        }
        ASSERT_TRUE(grid) << grid.error().describe();
        askGrid(*grid, i % 20 == 0);
    }
}

// Every combination of boundary geometry over the fixture's bytes: a grid only where the sizes
// multiply to the file and the geometry is finite with a positive step; its questions stay total.
TEST(WorldMutants, HeightGeometryAtTheBoundaries) {
    const Bytes file = fixtureFile("hoehe.bin");
    const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    const std::int64_t sides[] = {0, 1, 64, 4096, -1, -64, std::int64_t(1) << 31, std::int64_t(1) << 62,
                                  int64Max, int64Min};
    const float steps[] = {0.5f, 0.0f, -0.0f, -0.5f, 1e-4f, 1e-45f, 1e-30f, 3e38f, inf, nan};
    const float origins[] = {-8, 0, -3e38f, 3e38f, inf, -inf, nan};
    for (const std::int64_t nx : sides)
        for (const std::int64_t nz : sides)
            for (const float step : steps)
                for (const float x0 : origins) {
                    SCOPED_TRACE(testing::Message() << nx << " × " << nz << " step " << step << " x0 " << x0);
                    auto grid = HeightGrid::make(file, nx, nz, x0, -x0, step);
                    const bool geometry = nx >= 0 && nz >= 0 && std::isfinite(x0) && std::isfinite(step) && step > 0;
                    if (!geometry) {
                        ASSERT_FALSE(grid);
                        EXPECT_EQ(grid.error().describe(), "hoehe.bin: Raster ungültig");
                        continue;
                    }
                    std::int64_t cells = 0;
                    if (__builtin_mul_overflow(nx, nz, &cells) || cells != std::int64_t(file.size()) / 8) {
                        ASSERT_FALSE(grid);
                        EXPECT_EQ(grid.error().describe().rfind("hoehe.bin: ", 0), 0u);
                        continue;
                    }
                    ASSERT_TRUE(grid) << grid.error().describe();
                    askGrid(*grid, true);
                }
}

// The mesh file damaged under the fixture's pieces, and pieces whose fields are boundary values:
// a piece past the file's end is refused by name, a decoded one holds only indices below its count.
TEST(WorldMutants, MeshPiecesDecodeOrFailCleanly) {
    const Bytes file = fixtureFile("netze.bin");
    const auto pieces = WorldAsset::Datei::decode(base::toString(fixtureFile("welt.json"))).value().stuecke;
    const std::int64_t size = std::int64_t(file.size());
    const std::int64_t numbers[] = {0, 1, -1, 2, size, size - 1, int64Max, int64Min, std::int64_t(1) << 62,
                                    (std::int64_t(1) << 61) + 1, (int64Max / 12) + 1, 0x7fffffff};
    const float reals[] = {0, -1, std::nanf(""), std::numeric_limits<float>::infinity(), 3e38f};
    std::mt19937 rng(23133);
    for (int i = 0; i < 3000; ++i) {
        const std::size_t position = rng() % pieces.size();
        WorldAsset::Datei::Stueck piece = pieces[position];
        Bytes m = file;
        switch (const unsigned kind = rng() % 4) {
        case 0:
        case 1:
            damage(m, rng, kind);
            break;
        case 2:
            switch (rng() % 4) {
            case 0: piece.offset = numbers[rng() % std::size(numbers)]; break;
            case 1: piece.ecken = numbers[rng() % std::size(numbers)]; break;
            case 2: piece.indizes = numbers[rng() % std::size(numbers)]; break;
            default: piece.index16 = !piece.index16;
            }
            break;
        default:
            (rng() % 2 ? piece.min : piece.max).resize(rng() % 4);
            for (float& v : piece.min)
                if (rng() % 3 == 0) v = reals[rng() % std::size(reals)];
        }
        SCOPED_TRACE(testing::Message() << "piece " << position << " offset " << piece.offset << " ecken "
                                        << piece.ecken << " indizes " << piece.indizes << " size " << m.size());
        auto mesh = WorldMesh::decode(m, piece, std::int64_t(position));
        const std::string name = "Stück " + std::to_string(position);
        const std::int64_t end = piece.offset + 12 * piece.ecken + (piece.index16 ? 2 : 4) * piece.indizes;
        const bool fieldsAsStored = piece.offset == pieces[position].offset &&
                                    piece.ecken == pieces[position].ecken &&
                                    piece.indizes == pieces[position].indizes;
        if (fieldsAsStored && end > std::int64_t(m.size())) {
            ASSERT_FALSE(mesh);
            EXPECT_EQ(mesh.error().describe(), name + " reicht über netze.bin hinaus");
        } else if (mesh) {
            expectSoundPiece(*mesh, piece);
        } else {
            EXPECT_EQ(mesh.error().describe().rfind(name, 0), 0u) << mesh.error().describe();
        }
        if (testing::Test::HasFatalFailure()) return;
    }
}

// A protected file damaged on disk: an altered or cut tag is "not protected", a file too short
// for nonce and tag the size error, and any other change fails authentication.
TEST(WorldMutants, ProtectedFilesGiveTheirOwnFailure) {
    std::string pattern = (fs::temp_directory_path() / "ckfig-mutants-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    const auto key = SymmetricKey::make(Bytes(32, 5)).value();
    const Bytes plain = fixtureFile("netze.bin");
    const Bytes sealed = ProtectedFigure::seal(plain, key).value();
    const fs::path path = root / "figur.ckfig";
    std::mt19937 rng(23129);
    for (int i = 0; i < 600; ++i) {
        Bytes m = sealed;
        // the tag and the short sizes get a quarter of the damage
        if (rng() % 4 != 0)
            damage(m, rng, rng() % 2);
        else if (rng() % 2)
            m[rng() % 8] ^= std::uint8_t(1u << (rng() % 8));
        else
            m.resize(rng() % 40);
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(m.data()), std::streamsize(m.size()));
        }
        SCOPED_TRACE(testing::Message() << "size " << m.size());
        const auto read = ProtectedFigure::readPlaintext(path, key);
        if (m == sealed) {  // two flips of one bit
            ASSERT_TRUE(read);
            EXPECT_TRUE(std::equal(plain.begin(), plain.end(), read->view().begin(), read->view().end()));
            continue;
        }
        ASSERT_FALSE(read);
        const auto& cause = read.error().cause;
        const bool tagKept = m.size() >= ProtectedFigure::tag.size() &&
                             std::memcmp(m.data(), ProtectedFigure::tag.data(), ProtectedFigure::tag.size()) == 0;
        if (!tagKept) {
            EXPECT_EQ(cause, (decltype(cause))(ProtectedFigure::Failure::notProtected)) << read.error().describe();
            EXPECT_FALSE(ProtectedFigure::isProtected(path).value());
        } else if (m.size() < ProtectedFigure::tag.size() + 28) {
            EXPECT_EQ(cause, (decltype(cause))(base::CryptoError::incorrectParameterSize)) << read.error().describe();
        } else {
            EXPECT_EQ(cause, (decltype(cause))(base::CryptoError::authenticationFailure)) << read.error().describe();
        }
        EXPECT_EQ(ProtectedFigure::open(m, key).error(), read.error());
    }
    fs::remove_all(root);
}

}  // namespace
}  // namespace tessora
