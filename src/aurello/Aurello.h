#pragma once
// aurello, the speech-recognition helper: greets, loads the recognition package's models
// through the factory, warms them up, reports readiness, then turns raw 16-kHz float audio on
// standard input into "teil" and "final" lines until the input ends. Called once from main on
// the main thread, which starts a detached reader and the task thread, then waits. Never
// returns: the process ends with status 0 after "ende" and 1 after a fatal "fehler".

#include "aurello/Erkennungspaket.h"

namespace aurello {

[[noreturn]] void lauf(int argc, const char* const* argv, const PaketFabrik& paketFabrik);

}  // namespace aurello
