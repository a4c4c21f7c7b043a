/*
 * Gives the subcommands one shared signature, arguments in and an int out, so a caller can treat
 * them alike; anbieter ends the process itself after its event loop.
 */
#pragma once
// The subcommands of teilen-probe, one .cpp each.

#include "Subcommands.h"

namespace teilenprobe {

int cpace(const tessora::tools::Arguments& arguments);
int schluessel(const tessora::tools::Arguments& arguments);
int opus(const tessora::tools::Arguments& arguments);
int code(const tessora::tools::Arguments& arguments);
int verbinde(const tessora::tools::Arguments& arguments);
int anbieter(const tessora::tools::Arguments& arguments);
int hoeren(const tessora::tools::Arguments& arguments);
int roh(const tessora::tools::Arguments& arguments);

}  // namespace teilenprobe
