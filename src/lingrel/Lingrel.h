#pragma once
// lingrel, the translation helper: reads its command line, greets, loads the generator through
// the factory, warms it up, reports readiness and then serves partial and final recognitions
// and whole-sentence requests as JSON lines until its input ends. Called once from main; the
// main thread does all translating and writing, a detached reader thread only queues requests.
// Gives the exit status; errors reach the caller only as "fehler" lines and standard error.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json_fwd.hpp>

#include "lingrel/Erzeuger.h"
#include "lingrel/Optionen.h"

namespace mt {

// Builds the generator from the options; its errors become "Modell nicht ladbar: …".
using Fabrik = std::function<std::unique_ptr<Erzeuger>(const Optionen&)>;

// The three streams; tests hand pipes.
struct Kanaele {
    int ein = STDIN_FILENO;
    int aus = STDOUT_FILENO;
    int fehler = STDERR_FILENO;
};

int lauf(int argc, const char* const* argv, const Fabrik& fabrik, const std::string& baustein,
         Kanaele kanaele = {});

// Host time in seconds, the clock of every "t", "eu" and deadline.
double uhr();

// Of one round's live messages, those to handle: only the newest partial recognition, and
// none that a later "neu" or "final" makes useless.
std::vector<nlohmann::ordered_json> waehleArbeit(const std::vector<nlohmann::ordered_json>& runde);

// The generator on the translation runtime, with the Marian tokenizer around it.
std::unique_ptr<Erzeuger> ladeOpus(const std::string& modell, const std::string& tokenizer,
                                   const std::string& marke, int threads, bool sperre);

}  // namespace mt
