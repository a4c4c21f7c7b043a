#pragma once
// The subcommands of tessora-masks that draw signs and mask views. Each parses its own
// arguments (argv[0] is the subcommand's name), logs to stderr and returns the exit code.

int runSign(int argc, char** argv);
int runOverlay(int argc, char** argv);
int runPreview(int argc, char** argv);
