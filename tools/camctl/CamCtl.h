#pragma once
// The subcommands of camctl. Each takes the arguments after its name, writes its result to
// stdout and German messages to stderr (the log too), and returns the exit code: 0 done,
// 1 failed, 2 bad arguments (with the usage). Thread: main, one command per run.

#include <string>
#include <string_view>
#include <vector>

namespace tessora::camctl {

using Arguments = std::vector<std::string>;

// "camctl: <message>" and the usage on stderr; returns 2.
int badArguments(std::string_view message);
// "camctl: <message>" on stderr; returns 1.
int fail(std::string_view message);

int list(const Arguments& arguments);
int run(const Arguments& arguments);

}  // namespace tessora::camctl
