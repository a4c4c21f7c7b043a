#pragma once
// The subcommands of systemsprache-probe, listed in main's table: the listings and readiness in
// Bestand.cpp, the catalogue and samples in Stimmproben.cpp, each engine run in a .cpp of its
// own. Each takes the arguments after its name and returns the exit code (0 done, 1 failed with
// the German failure text on stderr, 2 bad arguments). JSON lines go to stdout in the base
// writer's sorted compact form. Thread: main, one subcommand per run.

#include "Subcommands.h"

namespace tessora::systemsprache {

int stimmen(const tools::Arguments& argumente);
int modelle(const tools::Arguments& argumente);
int katalog(const tools::Arguments& argumente);
int bereit(const tools::Arguments& argumente);
int sprich(const tools::Arguments& argumente);
int erkenne(const tools::Arguments& argumente);
int uebersetze(const tools::Arguments& argumente);
int probe(const tools::Arguments& argumente);

}  // namespace tessora::systemsprache
