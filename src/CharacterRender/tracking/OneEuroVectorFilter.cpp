/*
 * Smooths a list of values by giving each position its own filter, whose state carries over from
 * call to call. Callers must therefore keep the same component at the same index. Both filter()
 * forms share one length check.
 */
#include "CharacterRender/tracking/OneEuroVectorFilter.h"

#include <cstdio>
#include <cstdlib>

namespace tessora {

namespace {

[[noreturn]] void programmingError(const char* what) {
    std::fprintf(stderr, "OneEuroVectorFilter: %s\n", what);
    std::abort();
}

}  // namespace

OneEuroVectorFilter::OneEuroVectorFilter(std::int64_t count, float minCutoff, float beta,
                                         float derivativeCutoff) {
    // Tested before the cast, which would turn a negative count into a huge size.
    if (count < 0) programmingError("negative Anzahl von Komponenten");
    filters.assign(static_cast<std::size_t>(count), OneEuroFilter(minCutoff, beta, derivativeCutoff));
}

void OneEuroVectorFilter::filter(std::span<const float> values, double t, std::span<float> out) {
    if (values.size() != filters.size() || out.size() != filters.size())
        programmingError("Liste mit falscher Länge");
    // Each value is read before its slot is written, so out may be the same span as values.
    for (std::size_t i = 0; i < filters.size(); ++i) out[i] = filters[i].filter(values[i], t);
}

std::vector<float> OneEuroVectorFilter::filter(std::span<const float> values, double t) {
    // Sized from values, so a wrong length is caught by the call below.
    std::vector<float> out(values.size());
    filter(values, t, out);
    return out;
}

void OneEuroVectorFilter::reset() {
    for (OneEuroFilter& f : filters) f.reset();
}

}  // namespace tessora
