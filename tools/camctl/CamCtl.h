#pragma once
// The subcommands of camctl. Each takes the arguments after its name, writes its result to
// stdout and German messages to stderr (the log too), and returns the exit code: 0 done,
// 1 failed, 2 bad arguments (with the usage). Thread: main, one command per run.

#include <string>
#include <string_view>
#include <vector>

#include "Subcommands.h"

namespace tessora::camctl {

using tools::Arguments;
using tools::badArguments;
using tools::fail;

int list(const Arguments& arguments);
int run(const Arguments& arguments);

}  // namespace tessora::camctl
