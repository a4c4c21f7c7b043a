#pragma once
// The figure asset, for now only its static name part: the 51 ARKit face blend-shape names that
// index every expression weight list of the figure, the rules by which a figure's own blend-shape
// names find their table position, and placing weights given by name. The figure-loading issue
// completes this class with the loaded figure itself.
// Thread: any; pure functions of text, apart from the name index built once on first use.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tessora {

class FigureAsset {
public:
    static constexpr std::size_t shapeCount = 51;
    // ARKit's published order, without "tongueOut".
    static const std::array<std::string_view, shapeCount> arkitNames;

    // The last non-empty piece after "." (or the whole name), fully lower-cased, with only the
    // user-perceived characters kept whose first code point is a letter or has a numeric type.
    static std::string normalizedName(std::string_view name);
    // The normalized name, and without its trailing one to three digits when some remain.
    static std::vector<std::string> nameCandidates(std::string_view name);
    // A direct match: a candidate itself, or after a prefix of 1–3 letters and 1–3 digits.
    static std::optional<int> arkitIndex(std::string_view name);
    // A match through removing one of "upper", "lower", "inner", "outer", or a "left"/"right" end.
    static std::optional<int> aliasIndex(std::string_view name);

    // How directly `name` reaches `position` (its arkitIndex): 0 the table's name exactly, 1 the
    // same normal form without a leading "_", else 2.
    static int directPriority(std::string_view name, int position);

    struct ShapeMatch {
        std::vector<int> map;  // per shape: the table position that drives it, or -1
        std::set<int> used;
    };
    // The two passes over one weight set's names: direct matches by priority (exact, then same
    // normal form, then the rest), each position taken once; then aliases for the others,
    // shared, but never a position the first pass took.
    static ShapeMatch matchShapes(const std::vector<std::string>& names);

    // Weights by name into a list of 51, by arkitIndex; names that match nothing are left out.
    // The map's order is by bytes, so of two names reaching one position the greater one wins.
    static std::array<float, shapeCount> placeNamedWeights(const std::map<std::string, float>& weights);
};

}  // namespace tessora
