#include "app/command_line.h"
#include "ui/help_viewer.h"
#include "link/port_map.h"
#include "platform/textfile.h"
#include "app/startup.h"
#include "app/recording.h"

#include <QApplication>

#include <cstdio>
#include <unistd.h>

using namespace veltris;

namespace {
// Options that print something and end need no window system at all.
int printAndExit(const CommandLine& cmd)
{
    switch (cmd.action) {
    case CommandLine::Action::Help: std::fputs(HelpText().c_str(), stdout); return 0;
    case CommandLine::Action::Version: std::fputs(VersionText().c_str(), stdout); return 0;
    case CommandLine::Action::PrintHelpFile: {
        ViewerHelpEngine engine(DataFolder());
        auto path = engine.Locate(ApplicationHelpFile());
        if (!path) {
            std::fprintf(stderr, "veltris: no help file found (looked for %s)\n", ApplicationHelpFile().c_str());
            return 1;
        }
        std::printf("%s\n", path->c_str());
        return 0;
    }
    case CommandLine::Action::ListPorts: std::fputs(ListPortsText().c_str(), stdout); return 0;
    default: return -1;
    }
}
} // namespace

int main(int argc, char** argv)
{
    // Our own options are looked at before Qt's are taken, so that --help and
    // --version work without a display; Qt's options (-platform, ...) are
    // passed over here and taken by QApplication below.
    std::vector<std::string> ours;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--", 0) == 0 || std::string(argv[i]) == "-h") {
            ours.emplace_back(argv[i]);
            if (ours.back() == "--log" && i + 1 < argc)
                ours.emplace_back(argv[++i]);
        }
    CommandLine cmd = ParseCommandLine(ours);
    if (cmd.action == CommandLine::Action::Usage) {
        std::fputs(UsageText(cmd.badArgument).c_str(), stderr);
        return 2;
    }
    if (int rc = printAndExit(cmd); rc >= 0)
        return rc;

    QApplication app(argc, argv);
    InstallTemporaryFileCleanup();
    // Whatever Qt did not take must be ours.
    std::vector<std::string> left(argv + 1, argv + argc);
    cmd = ParseCommandLine(left);
    if (cmd.action == CommandLine::Action::Usage) {
        std::fputs(UsageText(cmd.badArgument).c_str(), stderr);
        return 2;
    }
    // A log named relative to where the command was given, even when the
    // program then works in ~/Veltris.
    if (!cmd.logPath.empty() && cmd.logPath[0] != '/')
        if (char here[4096]; getcwd(here, sizeof here))
            cmd.logPath = std::string(here) + "/" + cmd.logPath;
    if (cmd.desktop) {
        // Started from the menu: the settings file and the file dialogs live
        // in a folder of the program's own, not in the home folder itself.
        const std::string folder = DesktopWorkFolder();
        if (folder.empty() || chdir(folder.c_str()) != 0)
            std::fprintf(stderr, "veltris: cannot use the folder ~/Veltris; working in the current folder\n");
    }
    // The journal and the log start before the windows, and the journals of
    // runs that ended unsaved are recovered in the folder the program works in.
    ReceiveRecording recording(cmd.logPath);
    StartProgram();
    recording.ReportOnceMainWindowShown();
    int rc = app.exec();
    FinishProgram();
    recording.Finish();
    return rc;
}
