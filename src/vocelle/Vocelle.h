#pragma once
// vocelle, the speech-synthesis helper: reads its options, greets, loads the engine through the
// factory, loads the default voice, warms up, reports readiness and then answers every "sprich"
// request line with one "ton" line until its input ends. Called once from main; one thread does
// everything. Gives the exit status; errors leave only as "fehler" lines and standard error.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <unistd.h>

#include "base/Expected.h"
#include "vocelle/Motor.h"

namespace tessora::vocelle {

// Builds the engine from the expanded model folder and the thread count; its error becomes
// "Modell nicht ladbar (<folder>): <error>".
using Fabrik = std::function<base::Expected<std::unique_ptr<Motor>, std::string>(const std::string& modelle,
                                                                                 std::int32_t faeden)>;

// The three streams; tests hand their own.
struct Kanaele {
    int ein = STDIN_FILENO;
    int aus = STDOUT_FILENO;
    int fehler = STDERR_FILENO;
};

// `laufzeit` names the interpreter and its version in the greeting.
int lauf(int argc, const char* const* argv, const Fabrik& fabrik, const std::string& laufzeit,
         Kanaele kanaele = {});

}  // namespace tessora::vocelle
