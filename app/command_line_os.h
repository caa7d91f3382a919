// The system side of the command line: command_line_posix.cpp,
// command_line_win32.cpp.
#pragma once

namespace veltris {

// The help's words for --desktop after the option's name, two lines: the
// folder it works in, as the system names it.
const char* DesktopOptionText();

} // namespace veltris
