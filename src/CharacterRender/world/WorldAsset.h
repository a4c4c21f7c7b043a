#pragma once
// The world asset, for now only its failure: one case, `format`, whose German text is its whole
// description. The world-asset issue completes this header with the world description records,
// the loader and the world itself.
// Thread: a plain value.

#include <string>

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
};

}  // namespace tessora
