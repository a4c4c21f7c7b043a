#pragma once
// Ends the helper when the application that started it is gone. Orphans on a desktop go to a
// subreaper (systemd --user, a session manager) rather than to pid 1, so the parent counts as
// gone when getppid() differs from its value at start, or is 1.
// Thread: starts one detached thread that only sleeps, reads getppid() and may _exit(2).

#include <sys/types.h>

namespace tessora::ki {

// `parent` is getppid() as read first thing in main; checks every 2 s.
void startWatchdog(pid_t parent);

}  // namespace tessora::ki
