#pragma once
// One independent OneEuroFilter per component of a short vector, all fed the same time.
// A negative count or a list of another length is a programming error: checked in every build,
// a message on stderr, then std::abort.
// Thread: a plain value, one owner at a time.

#include <cstdint>
#include <span>
#include <vector>

#include "CharacterRender/tracking/OneEuroFilter.h"

namespace tessora {

struct OneEuroVectorFilter {
    std::vector<OneEuroFilter> filters;

    OneEuroVectorFilter(std::int64_t count, float minCutoff, float beta, float derivativeCutoff);

    std::vector<float> filter(std::span<const float> values, double t);
    // The same into the caller's span, which must have the filters' length too.
    void filter(std::span<const float> values, double t, std::span<float> out);
    void reset();
};

}  // namespace tessora
