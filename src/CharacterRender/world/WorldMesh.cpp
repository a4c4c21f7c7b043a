/*
 * Turns one packed mesh piece into interleaved float vertices and an unchanged copy of its
 * indices. decode first proves the byte range, the bounds and every index, and only then sizes the
 * output and walks the three vertex sections in step. The byte readers and the two static
 * converters hold no state, so calls share nothing.
 */
#include "CharacterRender/world/WorldMesh.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <string>

namespace tessora {

namespace {

// Assembled byte by byte, so the result depends neither on the pointer's alignment nor on the
// host's byte order.
std::uint16_t u16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint32_t u32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

void putFloat(std::uint8_t* out, float f) { std::memcpy(out, &f, 4); }

}  // namespace

float WorldMesh::halfToFloat(std::uint16_t half) {
    const std::uint32_t sign = std::uint32_t(half & 0x8000u) << 16;
    const std::uint32_t exponent = (half >> 10) & 0x1Fu;
    std::uint32_t mantissa = half & 0x3FFu;
    std::uint32_t bits;
    if (exponent == 0x1F) {
        bits = sign | 0x7F800000u | (mantissa << 13);  // infinity, or NaN with its payload
    } else if (exponent != 0) {
        // The exponent bias goes from 15 to 127, hence 112, and the 10 fraction bits move to the
        // top of 23: 0x3C00 has exponent 15, becomes 127 with fraction 0, and reads 1.0.
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;  // ±0
    } else {
        // subnormal: normalise into the float's wider exponent
        std::uint32_t e = 113;
        // Shifts until the leading one reaches bit 10, each shift costing one exponent step; it
        // ends because the mantissa is not zero here. 0x0200 shifts once, giving e = 112 and
        // fraction 0, which is 2^-15.
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            --e;
        }
        bits = sign | (e << 23) | ((mantissa & 0x3FFu) << 13);
    }
    return std::bit_cast<float>(bits);
}

void WorldMesh::octahedralNormal(std::int8_t ox, std::int8_t oy, float out[3]) {
    float x = float(ox) / 127, y = float(oy) / 127;
    const float z = 1 - std::fabs(x) - std::fabs(y);
    // A negative z lies on the lower half, folded over the square's diagonals. Both results need
    // the old x and y, hence the two temporaries. Bytes (127, 127) give z = -1, fold to (0, 0) and
    // yield (0, 0, -1).
    if (z < 0) {
        const float wx = (1 - std::fabs(y)) * (x >= 0 ? 1.0f : -1.0f);
        const float wy = (1 - std::fabs(x)) * (y >= 0 ? 1.0f : -1.0f);
        x = wx;
        y = wy;
    }
    const float scale = 1.0f / std::sqrt(x * x + y * y + z * z);
    out[0] = x * scale;
    out[1] = y * scale;
    out[2] = z * scale;
}

base::Expected<WorldMeshData, WorldAsset::Failure> WorldMesh::decode(std::span<const std::uint8_t> netze,
                                                                     const WorldAsset::Datei::Stueck& piece,
                                                                     std::int64_t position) {
    const auto outside = [&] {
        return base::Unexpected(WorldAsset::Failure::format(
            "Stück " + std::to_string(position) + " reicht über netze.bin hinaus"));
    };
    const std::int64_t n = piece.ecken, m = piece.indizes, k = piece.index16 ? 2 : 4;
    std::int64_t vertexBytes = 0, indexBytes = 0, end = 0;
    // Negative values go first and each sum is overflow-checked, so the unsigned comparison at the
    // end is meaningful. 100 vertices and 300 16-bit indices at offset 0 need 1200 + 600 = 1800
    // bytes.
    if (piece.offset < 0 || n < 0 || m < 0 || __builtin_mul_overflow(n, std::int64_t{12}, &vertexBytes) ||
        __builtin_mul_overflow(m, k, &indexBytes) || __builtin_add_overflow(piece.offset, vertexBytes, &end) ||
        __builtin_add_overflow(end, indexBytes, &end) || std::uint64_t(end) > netze.size())
        return outside();
    if (piece.min.size() < 3 || piece.max.size() < 3)
        return base::Unexpected(WorldAsset::Failure::format(
            "Stück " + std::to_string(position) + ": Grenzen mit weniger als drei Zahlen"));

    const std::uint8_t* block = netze.data() + piece.offset;
    const std::uint8_t* indices = block + vertexBytes;
    // A piece without vertices but with indices fails at its first index.
    for (std::int64_t i = 0; i < m; ++i) {
        const std::uint32_t index = k == 2 ? u16(indices + 2 * i) : u32(indices + 4 * i);
        if (std::int64_t(index) >= n)
            return base::Unexpected(WorldAsset::Failure::format(
                "Stück " + std::to_string(position) + ": Index " + std::to_string(index) +
                " außerhalb von " + std::to_string(n) + " Ecken"));
    }

    WorldMeshData data;
    data.index16 = piece.index16;
    data.vertices.resize(std::size_t(n) * WorldMeshData::vertexStride);
    float lo[3], extent[3];
    for (int a = 0; a < 3; ++a) {
        lo[a] = piece.min[std::size_t(a)];
        extent[a] = piece.max[std::size_t(a)] - piece.min[std::size_t(a)];
    }
    // The file keeps three sections one after another: 6·n bytes of positions, 2·n of normals, 4·n
    // of texture coordinates. With n = 100 the normals start at byte 600 and the texture
    // coordinates at 800.
    for (std::int64_t v = 0; v < n; ++v) {
        std::uint8_t* out = data.vertices.data() + std::size_t(v) * WorldMeshData::vertexStride;
        const std::uint8_t* q = block + 6 * v;
        // 0 lands on the lower bound and 65535 on the upper one, up to rounding.
        for (int a = 0; a < 3; ++a) putFloat(out + 4 * a, lo[a] + extent[a] * float(u16(q + 2 * a)) / 65535);
        const std::uint8_t* o = block + 6 * n + 2 * v;
        float normal[3];
        octahedralNormal(std::int8_t(o[0]), std::int8_t(o[1]), normal);
        for (int a = 0; a < 3; ++a) putFloat(out + 12 + 4 * a, normal[a]);
        const std::uint8_t* uv = block + 8 * n + 4 * v;
        putFloat(out + 24, halfToFloat(u16(uv)));
        putFloat(out + 28, halfToFloat(u16(uv + 2)));
    }
    data.indices.assign(indices, indices + indexBytes);
    data.part.indexCount = m;
    for (int a = 0; a < 3; ++a) {
        data.part.boundsMin[a] = lo[a];
        data.part.boundsMax[a] = lo[a] + extent[a];
    }
    return data;
}

}  // namespace tessora
