#include "app/command_line.h"
#include "app/find_scale_command.h"
#include "ui/help_viewer.h"
#include "link/port_map.h"
#include "desktop/window_system.h"
#include "platform/file_dialog.h"
#include "platform/system_fonts.h"
#include "platform/textfile.h"
#include "app/startup.h"
#include "ui/glowny.h"
#include "record/receive_recording.h"
#include "platform/program.h"

#include <QApplication>
#include <QDir>

#include <cstdio>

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
    case CommandLine::Action::FindScale: return RunFindScale(cmd, stdin, stdout, stderr);
    default: return -1;
    }
}
} // namespace

int main(int argc, char** argv)
{
    // The whole command line is read before Qt sees it: a wrong argument,
    // --help and --version need no display, and Qt, which gives up on a
    // missing display with an abort, never meets one. Qt's options
    // (-platform, ...) are passed over here and taken by QApplication below.
    CommandLine cmd = ParseCommandLine(ProgramArguments(argc, argv));
    if (cmd.action != CommandLine::Action::Run)
        PrintToParentConsole();
    if (cmd.action == CommandLine::Action::Usage) {
        std::fputs(UsageText(cmd.badArgument, cmd.typeProblem).c_str(), stderr);
        return 2;
    }
    if (int rc = printAndExit(cmd); rc >= 0)
        return rc;
    if (cmd.action == CommandLine::Action::Report) {
        // A report needs no window: without a platform asked for, none is
        // looked for (a report made over ssh, or by a nightly job).
#ifndef _WIN32
        if (cmd.platform.empty() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
        QApplication app(argc, argv);
        const std::string problem = MakeReport(cmd);
        std::fputs(problem.c_str(), stderr);
        return problem.empty() ? 0 : 1;
    }
    if (const std::string problem = DisplayProblem(cmd); !problem.empty()) {
        std::fputs(problem.c_str(), stderr);
        return 1;
    }

    QApplication app(argc, argv);
    // Where the system has fonts of its own for windows and menus (Windows),
    // every window uses them, as the system's own programs do.
    UseSystemFonts();
    // Open, Save As and Export in the system's own choosers where it has them.
    UseSystemFileDialogs(Desktop().HasFileDialogs());
    InstallTemporaryFileCleanup();
    // A log and a weighings file named relative to where the command was given, even when the
    // program then works in ~/Veltris.
    for (std::string* path : {&cmd.logPath, &cmd.csvPath, &cmd.readingsPath}) {
        if (!path->empty())
            *path = QDir::toNativeSeparators(QDir::current().absoluteFilePath(QString::fromStdString(*path)))
                        .toStdString();
    }
    // Started from the menu: the settings file and the file dialogs live in a
    // folder of the program's own, not in the home folder itself.
    if (cmd.desktop && !EnterDesktopFolder())
        std::fprintf(stderr, "veltris: cannot use the folder ~/Veltris; working in the current folder\n");
    // The journal and the log start before the windows, and the journals of
    // runs that ended unsaved are recovered in the folder the program works in.
    ReceiveRecording recording(cmd.logPath, cmd.csvPath, cmd.readingsPath);
    StartProgram(&recording.Recorder());
    if (Form2)
        Form2->WeighingList1.UseReadings(recording.Readings());
    if (cmd.weighings)
        ShowWeighingsWithMainWindow();
    if (!cmd.typeTemplate.empty())
        TypeFromTheStart(cmd.typeTemplate);
    ReportOnceMainWindowLaidOut(recording);
    int rc = app.exec();
    FinishProgram();
    recording.Finish();
    return rc;
}
