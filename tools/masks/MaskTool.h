#pragma once
// The subcommands of tessora-masks that apply masks. Each takes the arguments after its name,
// writes German messages to stderr and returns the exit code: 0 done, 1 failed, 2 bad arguments
// (with the usage). Thread: main, one command per run.

#include "Subcommands.h"

namespace tessora::masktool {

int placeholder(const tools::Arguments& arguments);
int apply(const tools::Arguments& arguments);

}  // namespace tessora::masktool
