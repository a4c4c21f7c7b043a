#pragma once
// libpipewire's one-time set-up (pw_init) for every part of the program that talks to the
// daemon: the graph, the microphone capture, the hearing output. Thread: any; the first call
// does the work, later ones return at once.

namespace tessora::platform {

void initPipeWire();

}  // namespace tessora::platform
