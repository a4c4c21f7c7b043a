#pragma once
// The subcommands of framing-demo. Each takes the arguments after its name, writes its result
// to stdout and German messages to stderr, and returns the exit code: 0 done, 1 failed, 2 bad
// arguments (with the usage). Thread: main, one command per run.

#include <string>
#include <string_view>
#include <vector>

namespace tessora::framingdemo {

using Arguments = std::vector<std::string>;

// "framing-demo: <message>" and the usage on stderr; returns 2.
int badArguments(std::string_view message);
// "framing-demo: <message>" on stderr; returns 1.
int fail(std::string_view message);

int crops(const Arguments& arguments);
int format(const Arguments& arguments);
int image(const Arguments& arguments);

}  // namespace tessora::framingdemo
