#pragma once
// Failures the ring library cannot be driven into from outside: this test program defines
// shm_unlink and fchmod itself, and the library linked into it calls these instead of libc's.
// Thread: the test's; a test arms a fault and disarms it when done.

#include <string>

namespace tessora::testing {

// After the next successful removal of this name, an object of 1000 bytes is planted under it
// again (once), as a racing process could.
void replantAfterUnlink(std::string name);
// fchmod fails with this error number until it is set back to 0.
void failFchmodWith(int error);

}  // namespace tessora::testing
