#pragma once
// The interpreter's helper children (HelferProzess) of the whole process, for the end of the
// application: a helper that ignores its closed input would otherwise outlive us, since its
// delayed terminate runs on a queue that dies with the process. Thread: any.

#include <cstddef>

namespace tessora {

// Waits up to `seconds` for every live helper child to exit, then sends the rest SIGTERM
// through their pidfds (and does not wait for them).
void endHelperChildren(double seconds);

// Helper children started and not yet collected.
std::size_t liveHelperChildren();

}  // namespace tessora
