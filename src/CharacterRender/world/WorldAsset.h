#pragma once
// The world asset, for now its failure (one case, `format`, whose German text is its whole
// description) and the description records of "welt.json" with their reader. The world-asset
// issue completes this header with the loader's world itself.
// Thread: a plain value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/DecodeContext.h"
#include "base/Expected.h"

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
        struct Grenzen {
            std::vector<float> min;  // at least x, y, z
            std::vector<float> max;
        };
        struct Hoehe {
            std::string datei;
            float x0 = 0;
            float z0 = 0;
            float schritt = 1;
            std::int64_t nx = 0;
            std::int64_t nz = 0;
        };
        struct Material {
            std::string name;
            std::optional<std::string> textur;
            std::vector<float> farbe;  // r, g, b, and the opacity for "durchsichtig"
            std::string art;
            float schwelle = 0;
        };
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

        std::int64_t format = 0;
        Grenzen grenzen;
        Hoehe hoehe;
        std::vector<Material> materialien;
        std::vector<Stueck> stuecke;

        // "welt.json" with the getters; a failure names the key ("stuecke[1].min"), also for a
        // `min`, `max` or `grenzen` list under 3 numbers and a `farbe` under 3 (4 when
        // "durchsichtig").
        static base::Expected<Datei, base::DecodeFailure> decode(std::string_view text);
    };
};

}  // namespace tessora
