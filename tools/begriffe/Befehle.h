#pragma once
// The subcommands of tessora-begriffe, one file each group. Each takes the arguments after its
// name, logs to stderr and returns the exit code (0 done, 1 failed, 2 bad arguments).

#include "../subcommands/Subcommands.h"

namespace tessora::begriffe {

// SchutzBefehle.cpp
int schuetze(const tools::Arguments& arguments);
int wiederher(const tools::Arguments& arguments);
int sprechformen(const tools::Arguments& arguments);
// VokabularBefehle.cpp
int vokabular(const tools::Arguments& arguments);
int importieren(const tools::Arguments& arguments);
int exportieren(const tools::Arguments& arguments);
// KalenderBefehle.cpp
int kalender(const tools::Arguments& arguments);
int kalenderEintragen(const tools::Arguments& arguments);
int kalenderIch(const tools::Arguments& arguments);
// LexikonBefehle.cpp
int lexikon(const tools::Arguments& arguments);

}  // namespace tessora::begriffe
