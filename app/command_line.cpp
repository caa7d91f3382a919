#include "app/command_line.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

#ifndef VELTRIS_VERSION
#define VELTRIS_VERSION "0"
#endif

namespace veltris {

CommandLine ParseCommandLine(const std::vector<std::string>& args)
{
    CommandLine c;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--log" || a.rfind("--log=", 0) == 0) {
            if (a == "--log" && i + 1 < args.size())
                c.logPath = args[++i];
            else if (a != "--log")
                c.logPath = a.substr(6);
            if (c.logPath.empty()) {
                c.action = CommandLine::Action::Usage;
                c.badArgument = a;
                return c;
            }
            continue;
        }
        if (a == "--desktop")
            c.desktop = true;
        else if (a == "--help" || a == "-h")
            c.action = CommandLine::Action::Help;
        else if (a == "--version")
            c.action = CommandLine::Action::Version;
        else if (a == "--print-help-file")
            c.action = CommandLine::Action::PrintHelpFile;
        else if (a == "--list-ports")
            c.action = CommandLine::Action::ListPorts;
        else {
            c.action = CommandLine::Action::Usage;
            c.badArgument = a;
            return c;
        }
    }
    return c;
}

std::string VersionText() { return std::string("veltris ") + VELTRIS_VERSION + "\n"; }

std::string HelpText()
{
    return "Usage: veltris [OPTION]\n"
           "Links the PC to an electronic weighing scale over an RS-232 line and shows\n"
           "every byte the scale sends.\n"
           "\n"
           "The line settings are kept in setuprs232.txt in the current folder.\n"
           "\n"
           "Options:\n"
           "  --desktop          work in the folder ~/Veltris (created when missing), as\n"
           "                     when started from the desktop menu\n"
           "  --list-ports       print the serial ports COM1 to COM4 and their devices\n"
           "  --log FILE         append every byte received to FILE (created when missing,\n"
           "                     never emptied), whatever happens to the transcript\n"
           "  --print-help-file  print where the help file is found\n"
           "  --version          print the version and exit\n"
           "  --help             print this text and exit\n"
           "\n"
           "Qt's own options, such as -platform NAME, are accepted too.\n"
           "See the manual page veltris(1).\n";
}

std::string UsageText(const std::string& badArgument)
{
    const std::string what = badArgument.rfind("--log", 0) == 0 ? "veltris: --log needs a file name\n"
                                                                 : "veltris: unknown argument '" + badArgument + "'\n";
    return what + "Try 'veltris --help' for more information.\n";
}

std::string DesktopWorkFolder()
{
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        return {};
    std::string folder = std::string(home) + "/Veltris";
    if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
        return {};
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return {};
    return folder;
}

} // namespace veltris
