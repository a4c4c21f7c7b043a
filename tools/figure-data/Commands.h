#pragma once
// The subcommands of tessora-figure-data. Each takes the arguments after its name, writes its
// German error to stderr and returns the exit code (0 done, 1 failed, 2 bad arguments).

#include <string>

#include "Subcommands.h"

namespace tessora::figuredata {

// The shortest text that reads back as the same float.
std::string floatText(float value);

int headfit(const tools::Arguments& arguments);
int crop(const tools::Arguments& arguments);
int names(const tools::Arguments& arguments);
int filter(const tools::Arguments& arguments);
int ckfig(const tools::Arguments& arguments);
int lzfse(const tools::Arguments& arguments);
int weltpaket(const tools::Arguments& arguments);
int hoehe(const tools::Arguments& arguments);
int netze(const tools::Arguments& arguments);

}  // namespace tessora::figuredata
