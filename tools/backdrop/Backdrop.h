#pragma once
// The subcommands of tessora-backdrop. Each takes the arguments after its name, writes its result
// to stdout and German messages to stderr, and returns the exit code: 0 done, 1 failed, 2 bad
// arguments (with the usage). Thread: main, one command per run.

#include "BackdropFile.h"
#include "Subcommands.h"

namespace tessora::backdroptool {

// The backdrop file reader the tools share (BackdropFile.h).
using tools::readBackdropFile;

int cloud(const tools::Arguments& arguments);
int compose(const tools::Arguments& arguments);
int ki(const tools::Arguments& arguments);
int prompt(const tools::Arguments& arguments);
int render(const tools::Arguments& arguments);
int segment(const tools::Arguments& arguments);
int video(const tools::Arguments& arguments);

}  // namespace tessora::backdroptool
