// The program's command line: what Linux users expect of a desktop program
// (--help, --version) and the few options of its own. Qt's own options
// (-platform, -display, ...) are left for Qt to take.
#pragma once

#include <string>
#include <vector>

namespace veltris {

struct CommandLine {
    enum class Action { Run, Help, Version, PrintHelpFile, ListPorts, FindScale, Report, Usage };
    Action action = Action::Run;
    // Started from the desktop menu: work in a folder of its own.
    bool desktop = false;
    std::string badArgument;
    // --log FILE: every byte received is appended to FILE.
    std::string logPath;
    // --csv FILE: every weighing is appended to FILE.
    std::string csvPath;
    // --readings FILE: every reading is appended to FILE.
    std::string readingsPath;
    // --report WEIGHINGS.csv OUT.pdf: the weighing report of a weighings
    // file, made without a window.
    std::string reportCsv, reportPdf;
    // --weighings: the Weighings window opens with the main window.
    bool weighings = false;
    // --find-scale[=COMn]: the port to search, 0 for every present one.
    int findPort = 0;
    // --yes: the read command may be sent without asking; --apply: the
    // settings found are written to the settings file.
    bool yes = false;
    bool apply = false;
    // --type TEMPLATE: typing the weighings into the active window is on
    // from the start, in this layout (for this run; the settings keep theirs).
    std::string typeTemplate;
    // Why the layout of --type is none.
    std::string typeProblem;
    // Qt's -platform and -display, when given: where the windows would go.
    std::string platform;
    std::string display;
};

// Reads the arguments after the program name. Qt's documented options (and
// their values) are passed over for Qt to take; anything else that is not
// ours is a wrong argument, found before Qt looks for a display.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// Why the window system Qt would use for `cmd` cannot be reached, as the one
// line printed before the program gives up; "" when it can be reached, or the
// platform chosen (QT_QPA_PLATFORM=offscreen, -platform vnc, ...) needs no
// display.
std::string DisplayProblem(const CommandLine& cmd);

// --report: the report of `cmd.reportCsv` written to `cmd.reportPdf`; what
// went wrong, or "" when it is written. Needs a QGuiApplication.
std::string MakeReport(const CommandLine& cmd);

// The texts printed for --help, --version and a wrong argument.
std::string HelpText();
std::string VersionText();
std::string UsageText(const std::string& badArgument, const std::string& typeProblem = {});

// The folder a program started from the menu works in: ~/Veltris, created
// when missing (`made` tells whether it was made now). Returns "" when it
// cannot be made.
std::string DesktopWorkFolder(bool* made = nullptr);

} // namespace veltris
