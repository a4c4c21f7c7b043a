#pragma once
// The participants of the meetings running now, as the calendar reading finds them: their names
// (first occurrence first, without the user) and the end of the latest of those meetings. The
// model keeps one in memory and adds the names to the terms in effect until `bis` has passed.
// Thread: any; a plain value, never stored.

#include <string>
#include <vector>

namespace tessora {

struct KalenderSitzung {
    std::vector<std::string> namen;
    // Wall-clock seconds until which the names apply.
    double bis = 0;

    friend bool operator==(const KalenderSitzung&, const KalenderSitzung&) = default;
};

}  // namespace tessora
