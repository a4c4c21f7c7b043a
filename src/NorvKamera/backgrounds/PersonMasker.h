#pragma once
// How carefully the person is cut out of the camera picture; the background compositor reports
// its setting and the frame pipeline shows it in the statistics. Any thread, plain values.
// Least layer until the backgrounds subsystem arrives: only the quality levels are here.

#include <string_view>

namespace tessora {

struct PersonMasker {
    enum class Quality { fast, balanced, accurate };
};

// "fast", "balanced", "accurate".
std::string_view textValue(PersonMasker::Quality quality);

}  // namespace tessora
