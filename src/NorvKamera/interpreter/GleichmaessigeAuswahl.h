#pragma once
// Picks n entries spread evenly over a list of integers (the operating-system translator's
// split points): for k = 1 … n the entry at 1-based position ceil(count × k ÷ n), clamped to the
// list. The result always ends with the last entry; with n above the count entries repeat.
// Thread: any; pure. An empty list or n <= 0 gives an empty list.

#include <cstdint>
#include <vector>

namespace tessora {

std::vector<std::int64_t> gleichmaessigeAuswahl(const std::vector<std::int64_t>& werte,
                                                std::int64_t n);

}  // namespace tessora
