// veltris --find-scale: the search for the scale's settings run from the
// command line, one line of result per port on standard output, progress
// and the question before the read command is sent on standard error, the
// answer read from standard input.
#pragma once

#include "app/command_line.h"

#include <cstdio>

namespace veltris {

// Returns the exit status: 0 when a port gave lines under some setting, 1
// otherwise.
int RunFindScale(const CommandLine& cmd, std::FILE* in, std::FILE* out, std::FILE* err);

} // namespace veltris
