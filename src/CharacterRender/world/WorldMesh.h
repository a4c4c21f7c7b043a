#pragma once
// Decodes one piece of a world's "netze.bin": 12 bytes a vertex in the file (quantised position,
// octahedral normal, half-precision texture coordinates), then its 16- or 32-bit triangle indices,
// into 32 bytes a vertex (three floats of position, three of normal, two of texture coordinate)
// and the index bytes as they are, with one part covering them. Every size is checked before it
// is read, and every index must name one of the piece's own vertices.
// Thread: any; a pure function of the bytes.

#include <cstdint>
#include <span>
#include <vector>

#include "CharacterRender/world/WorldAsset.h"
#include "base/Expected.h"

namespace tessora {

struct WorldMeshData {
    static constexpr std::size_t vertexStride = 32;
    std::vector<std::uint8_t> vertices;  // n × 32 bytes: position, normal, uv as floats
    std::vector<std::uint8_t> indices;   // m indices of 2 or 4 bytes, little-endian
    bool index16 = true;
    struct Part {
        std::int64_t indexOffset = 0;
        std::int64_t indexCount = 0;
        std::int64_t material = 0;  // always the piece's first: 0
        float boundsMin[3]{};
        float boundsMax[3]{};
    } part;
};

class WorldMesh {
public:
    // `position` is the piece's place in the description, for the failure texts.
    static base::Expected<WorldMeshData, WorldAsset::Failure> decode(std::span<const std::uint8_t> netze,
                                                                     const WorldAsset::Datei::Stueck& piece,
                                                                     std::int64_t position);

    // IEEE 754 half to float, exactly: subnormals, infinities, NaN (its sign kept) and −0.
    static float halfToFloat(std::uint16_t half);
    // The octahedral normal of two signed bytes, at unit length.
    static void octahedralNormal(std::int8_t ox, std::int8_t oy, float out[3]);
};

}  // namespace tessora
