#pragma once
// The world asset, for now its failure (one case, `format`, whose German text is its whole
// description) and the description's piece record. The world-asset issue completes this header
// with the other description records, their reader, the loader and the world itself.
// Thread: a plain value.

#include <cstdint>
#include <string>
#include <vector>

namespace tessora {

struct WorldAsset {
    struct Failure {
        enum class Kind { format };
        Kind kind = Kind::format;
        std::string text;

        static Failure format(std::string text) { return {Kind::format, std::move(text)}; }
        const std::string& describe() const { return text; }
        friend bool operator==(const Failure&, const Failure&) = default;
    };

    struct Datei {
        // One piece of "netze.bin": where its block starts, its vertices and indices, and its
        // bounding box, by which the quantised positions are scaled.
        struct Stueck {
            std::int64_t material = 0;
            std::int64_t offset = 0;
            std::int64_t ecken = 0;
            std::int64_t indizes = 0;
            bool index16 = true;
            std::vector<float> min;
            std::vector<float> max;
        };
    };
};

}  // namespace tessora
