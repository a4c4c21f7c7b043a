// Decoding mesh pieces: block sizes and the file's end (with wrapping sizes), positions between
// the bounds, octahedral normals, half floats against the compiler's own, indices checked.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "CharacterRender/world/WorldMesh.h"

namespace tessora {
namespace {

// Builds small mesh pieces byte by byte and checks what WorldMesh::decode makes of them. A piece
// holds its positions, then normals, then texture coordinates, 12 bytes per vertex in all, and the
// indices come last. triangle writes those bytes, pieceOf describes them, and at reads single
// floats back out of the decoded 32-byte vertices.
void put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}

// A triangle: positions at 0, 65535 and the middle, normals (0,0), (127,0), (64,64), uv halves.
std::vector<std::uint8_t> triangle(bool index16, std::uint32_t lastIndex = 2) {
    std::vector<std::uint8_t> b;
    for (const std::uint16_t q : {0, 0, 0, 65535, 65535, 65535, 32768, 0, 65535}) put16(b, q);
    for (const std::int8_t o : {0, 0, 127, 0, 64, 64}) b.push_back(std::uint8_t(o));
    for (const std::uint16_t h : {0x3C00, 0x0001, 0x0000, 0x8000, 0x7C00, 0x3800}) put16(b, h);
    // lastIndex lets a test write an index outside the three vertices while the piece's size stays
    // right.
    for (const std::uint32_t i : {0u, 1u, lastIndex}) {
        if (index16) {
            put16(b, std::uint16_t(i));
        } else {
            for (int k = 0; k < 4; ++k) b.push_back(std::uint8_t(i >> (8 * k)));
        }
    }
    return b;
}

WorldAsset::Datei::Stueck pieceOf(bool index16) {
    // The bounds span -1 to 1 on x and 0 to 4 on y; z has equal bounds, so its range is zero.
    return {0, 0, 3, 3, index16, {-1, 0, 2}, {1, 4, 2}};
}

// Fields 0 to 2 are the position, 3 to 5 the normal, 6 and 7 the texture coordinates: vertex 1,
// field 5 starts at byte 32 + 20 = 52. memcpy is used because the data is a byte vector, which may
// not be read through a float pointer.
float at(const WorldMeshData& d, int vertex, int field) {
    float f;
    std::memcpy(&f, d.vertices.data() + vertex * 32 + field * 4, 4);
    return f;
}

TEST(WorldMeshTest, BlocksFitTheFileExactly) {
    for (const bool index16 : {true, false}) {
        SCOPED_TRACE(index16);
        const auto bytes = triangle(index16);
        // 3 * 12 = 36 bytes of vertices plus three indices of 2 or 4 bytes.
        EXPECT_EQ(bytes.size(), index16 ? 42u : 48u);
        const auto mesh = WorldMesh::decode(bytes, pieceOf(index16), 0);
        ASSERT_TRUE(mesh) << mesh.error().describe();
        EXPECT_EQ(mesh->vertices.size(), 3u * 32u);
        EXPECT_EQ(mesh->indices.size(), index16 ? 6u : 12u);
        EXPECT_EQ(mesh->part.indexCount, 3);
        auto longer = pieceOf(index16);
        // One index more than the bytes hold: the end moves to 44 of 42, or to 52 of 48. The error
        // names the piece by the number passed in.
        longer.indizes = 4;
        EXPECT_EQ(WorldMesh::decode(bytes, longer, 7).error().describe(), "Stück 7 reicht über netze.bin hinaus");
    }
    const auto bytes = triangle(true);
    const std::int64_t big = std::numeric_limits<std::int64_t>::max();
    // Sizes whose sums wrap in 64 bits. With big / 6 vertices, 12 * n wraps to -4 and the end
    // would be 2, inside the file; 12 * 2^62 wraps to 0. A check on the wrapped sum would let
    // these through.
    for (const auto& [offset, n, m] : std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>>{
             {-1, 3, 3}, {0, -3, 3}, {0, 3, -3}, {big, 3, 3}, {0, big / 6, 3}, {8, (std::int64_t(1) << 62), 0},
             {0, 3, big / 2 + 1}}) {
        auto p = pieceOf(true);
        p.offset = offset;
        p.ecken = n;
        p.indizes = m;
        EXPECT_FALSE(WorldMesh::decode(bytes, p, 1)) << offset << " " << n << " " << m;
    }
}

TEST(WorldMeshTest, PositionsNormalsAndTextureCoordinates) {
    const auto mesh = WorldMesh::decode(triangle(true), pieceOf(true), 0).value();
    EXPECT_EQ(at(mesh, 0, 0), -1.0f);
    EXPECT_NEAR(at(mesh, 1, 0), 1.0f, 1e-6);
    EXPECT_EQ(at(mesh, 1, 2), 2.0f);  // min equal to max on z
    // 32768 is just past the middle of 0 to 65535 and gives about 0.000015, hence the wider
    // tolerance.
    EXPECT_NEAR(at(mesh, 2, 0), 0.0f, 1e-4);
    // normals (0,0) → +z, (127,0) → +x, (64,64) wraps
    EXPECT_EQ(at(mesh, 0, 5), 1.0f);
    EXPECT_EQ(at(mesh, 1, 3), 1.0f);
    // 64 / 127 is about 0.504 on both axes, so z = 1 - 1.008 is below zero and x and y fold to
    // about 0.496 before scaling to length 1.
    EXPECT_NEAR(at(mesh, 2, 3), 0.70706224f, 1e-6);
    EXPECT_NEAR(at(mesh, 2, 4), 0.70706224f, 1e-6);
    EXPECT_NEAR(at(mesh, 2, 5), -0.0112232f, 1e-6);
    EXPECT_EQ(at(mesh, 0, 6), 1.0f);
    // 0x0001 is the smallest subnormal half, 2^-24.
    EXPECT_EQ(at(mesh, 0, 7), std::ldexp(1.0f, -24));
    // Minus zero compares equal to zero, so the sign has to be tested by itself.
    EXPECT_TRUE(std::signbit(at(mesh, 1, 7)));
    EXPECT_EQ(at(mesh, 2, 6), INFINITY);
    EXPECT_EQ(mesh.part.boundsMin[1], 0.0f);
    EXPECT_EQ(mesh.part.boundsMax[1], 4.0f);
    float n[3];
    WorldMesh::octahedralNormal(-127, 0, n);
    EXPECT_EQ(n[0], -1.0f);
}

TEST(WorldMeshTest, HalfFloatsAgreeWithTheCompilerForEveryPattern) {
    // The counter is wider than 16 bits, as a 16-bit one would wrap and never reach 65536.
    for (std::uint32_t h = 0; h < 65536; ++h) {
        const float ours = WorldMesh::halfToFloat(std::uint16_t(h));
        const float theirs = float(std::bit_cast<_Float16>(std::uint16_t(h)));
        // A NaN's payload bits may differ between conversions, so just its kind and sign are
        // compared. Other values are compared as bits, which also tells -0 from +0.
        if (std::isnan(theirs)) {
            ASSERT_TRUE(std::isnan(ours)) << h;
            ASSERT_EQ(std::signbit(ours), std::signbit(theirs)) << h;
        } else {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(ours), std::bit_cast<std::uint32_t>(theirs)) << h;
        }
    }
}

TEST(WorldMeshTest, AnIndexBeyondTheVerticesIsRefused) {
    for (const bool index16 : {true, false}) {
        // Index 3 is the first one outside 0 to 2, so an off-by-one in the range check would show
        // here.
        const auto mesh = WorldMesh::decode(triangle(index16, 3), pieceOf(index16), 2);
        ASSERT_FALSE(mesh);
        EXPECT_EQ(mesh.error().describe(), "Stück 2: Index 3 außerhalb von 3 Ecken");
    }
}

}  // namespace
}  // namespace tessora
