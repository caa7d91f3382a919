// The program's command line: what Linux users expect of a desktop program
// (--help, --version) and the few options of its own. Qt's own options
// (-platform, -display, ...) are taken by Qt before these are looked at.
#pragma once

#include <string>
#include <vector>

namespace veltris {

struct CommandLine {
    enum class Action { Run, Help, Version, PrintHelpFile, ListPorts, Usage };
    Action action = Action::Run;
    // Started from the desktop menu: work in a folder of its own.
    bool desktop = false;
    std::string badArgument;
    // --log FILE: every byte received is appended to FILE.
    std::string logPath;
};

// Reads the arguments after the program name.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The texts printed for --help, --version and a wrong argument.
std::string HelpText();
std::string VersionText();
std::string UsageText(const std::string& badArgument);

// The folder a program started from the menu works in: ~/Veltris, created
// when missing. Returns "" when it cannot be made.
std::string DesktopWorkFolder();

} // namespace veltris
