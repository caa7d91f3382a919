#include "app/command_line.h"

#include "platform/errors.h"
#include "scale/weighing_text.h"
#include "ui/weighings_report.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#ifdef _WIN32
#include "platform/win32_text.h"
#include <shlobj.h>
#include <windows.h>
#else
#include <xcb/xcb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#ifndef VELTRIS_VERSION
#define VELTRIS_VERSION "0"
#endif

namespace veltris {

namespace {
// Qt's documented command-line options, as Qt itself reads them: one dash or
// two. Those in the first list take the next argument as their value.
const std::set<std::string> kQtOptionsWithValue = {
    "-platform", "-platformpluginpath", "-platformtheme", "-plugin", "-qwindowgeometry", "-qwindowicon",
    "-qwindowtitle", "-session", "-display", "-geometry", "-title", "-icon", "-name", "-style", "-stylesheet"};
const std::set<std::string> kQtFlags = {"-reverse", "-widgetcount", "-qmljsdebugger", "-testability",
                                        "-sync", "-nograb", "-dograb"};
const std::set<std::string> kQtOptionsJoined = {"-style=", "-stylesheet=", "-qmljsdebugger=", "-session="};

// The option as Qt sees it ("--platform" is "-platform" to Qt).
std::string qtSpelling(const std::string& a) { return a.rfind("--", 0) == 0 ? a.substr(1) : a; }
} // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args)
{
    CommandLine c;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const std::string qt = qtSpelling(a);
        if (kQtOptionsWithValue.count(qt) && i + 1 < args.size()) {
            const std::string& value = args[++i];
            if (qt == "-platform")
                c.platform = value;
            else if (qt == "-display")
                c.display = value;
            continue;
        }
        if (kQtFlags.count(qt) ||
            std::any_of(kQtOptionsJoined.begin(), kQtOptionsJoined.end(),
                        [&](const std::string& o) { return qt.size() > o.size() && qt.rfind(o, 0) == 0; }))
            continue;
        // --log FILE, --csv FILE and --readings FILE, or --log=FILE, ...
        bool fileOption = false;
        for (auto [name, path] : {std::pair{"--log", &c.logPath}, std::pair{"--csv", &c.csvPath},
                                  std::pair{"--readings", &c.readingsPath}}) {
            const std::string joined = std::string(name) + "=";
            if (a != name && a.rfind(joined, 0) != 0)
                continue;
            fileOption = true;
            if (a == name && i + 1 < args.size())
                *path = args[++i];
            else if (a != name)
                *path = a.substr(joined.size());
            if (path->empty()) {
                c.action = CommandLine::Action::Usage;
                c.badArgument = a;
                return c;
            }
        }
        if (fileOption)
            continue;
        if (a == "--report") {
            if (i + 2 >= args.size() || args[i + 1].empty() || args[i + 2].empty()) {
                c.action = CommandLine::Action::Usage;
                c.badArgument = a;
                return c;
            }
            c.action = CommandLine::Action::Report;
            c.reportCsv = args[i + 1];
            c.reportPdf = args[i + 2];
            i += 2;
        } else if (a == "--desktop")
            c.desktop = true;
        else if (a == "--weighings")
            c.weighings = true;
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

#ifdef _WIN32
// The Windows desktop is always there for a program the user starts.
std::string DisplayProblem(const CommandLine&) { return ""; }
#else
namespace {
std::string environment(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

bool x11Answers(const std::string& display)
{
    int screen = 0;
    xcb_connection_t* c = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen);
    const bool ok = c && xcb_connection_has_error(c) == 0;
    if (c)
        xcb_disconnect(c);
    return ok;
}

// A Wayland compositor listens on $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY
// (wayland-0 when unset), or on the absolute path WAYLAND_DISPLAY names.
bool waylandAnswers()
{
    if (!environment("WAYLAND_SOCKET").empty())
        return true;
    std::string name = environment("WAYLAND_DISPLAY");
    if (name.empty())
        name = "wayland-0";
    std::string path = name;
    if (name[0] != '/') {
        const std::string runtime = environment("XDG_RUNTIME_DIR");
        if (runtime.empty())
            return false;
        path = runtime + "/" + name;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}
} // namespace

std::string DisplayProblem(const CommandLine& cmd)
{
    // The platforms Qt tries: -platform, else QT_QPA_PLATFORM, else those of
    // a Linux desktop session. Each may carry ":options".
    std::string names = !cmd.platform.empty() ? cmd.platform : environment("QT_QPA_PLATFORM");
    const bool sessionDefault = names.empty();
    if (sessionDefault)
        names = "xcb;wayland";
    // A session's own choice tries Wayland only when the session says it is
    // one (WAYLAND_DISPLAY set, or XDG_SESSION_TYPE=wayland), whatever
    // socket lies in the runtime folder: an ssh login to the machine where
    // the desktop runs finds its wayland-0, and Qt does not try it.
    const bool waylandTried = !sessionDefault || !environment("WAYLAND_DISPLAY").empty() ||
                              environment("XDG_SESSION_TYPE") == "wayland";
    std::string why;
    auto add = [&why](const std::string& part) { why += (why.empty() ? "" : ", ") + part; };
    size_t start = 0;
    while (start <= names.size()) {
        size_t end = names.find(';', start);
        if (end == std::string::npos)
            end = names.size();
        const std::string entry = names.substr(start, end - start);
        const std::string base = entry.substr(0, entry.find(':'));
        start = end + 1;
        if (base.empty())
            continue;
        if (base == "xcb") {
            const std::string display = !cmd.display.empty() ? cmd.display : environment("DISPLAY");
            if (x11Answers(display))
                return "";
            const char* label = !cmd.display.empty() ? "-display " : "DISPLAY=";
            add(display.empty() ? "DISPLAY is not set" : label + display + " does not answer");
        } else if (base.rfind("wayland", 0) == 0) {
            if (waylandTried && waylandAnswers())
                return "";
            const std::string wayland = environment("WAYLAND_DISPLAY");
            add(wayland.empty() ? "WAYLAND_DISPLAY is not set" : "WAYLAND_DISPLAY=" + wayland + " does not answer");
        } else {
            return ""; // offscreen, vnc, linuxfb, ...: no display of ours to look for
        }
    }
    if (why.empty())
        return "";
    return "veltris: cannot open the display (" + why + ")\n";
}
#endif

std::string MakeReport(const CommandLine& cmd)
{
    QFile in(QString::fromStdString(cmd.reportCsv));
    if (!in.open(QIODevice::ReadOnly))
        return "veltris: cannot read " + cmd.reportCsv + " (" + in.errorString().toStdString() + ")\n";
    const QByteArray text = in.readAll();
    const WeighingsFile file = ParseWeighingsCsv(std::string_view(text.constData(), static_cast<size_t>(text.size())));
    if (!file.error.empty())
        return "veltris: " + cmd.reportCsv + " is not a weighings file as --csv or Export writes it: " + file.error +
               "\n";
    WeighingsReport report;
    report.source = "the weighings file " + QFileInfo(in).absoluteFilePath().toStdString();
    report.FillComputerAndUser();
    report.weighings = file.weighings;
    try {
        WriteWeighingsReport(report, cmd.reportPdf);
    } catch (const Exception& e) {
        return "veltris: " + e.Message() + "\n";
    }
    return "";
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
#ifdef _WIN32
           "  --desktop          work in the folder Documents\\Veltris (created when\n"
           "                     missing), as when started from the Start menu\n"
#else
           "  --desktop          work in the folder ~/Veltris (created when missing), as\n"
           "                     when started from the desktop menu\n"
#endif
           "  --list-ports       print the serial ports COM1 to COM4 and their devices\n"
           "  --log FILE         append every byte received to FILE (created when missing,\n"
           "                     never emptied), whatever happens to the transcript\n"
           "  --csv FILE         append every weighing to FILE as a line of comma-separated\n"
           "                     values:\n"
           "                     time,weight,unit,mode,line,id,check,corrects (a header\n"
           "                     line first when the file is new; a file begun with the\n"
           "                     first five columns keeps them)\n"
           "  --readings FILE    append every reading the scale sends to FILE, with its\n"
           "                     time: time,weight,unit,stable,mode\n"
           "  --report WEIGHINGS.csv OUT.pdf\n"
           "                     write the weighing report of a file --csv or Export\n"
           "                     wrote to OUT.pdf, without a window, and exit\n"
           "  --weighings        open the Weighings window with the main window\n"
           "  --print-help-file  print where the help file is found\n"
           "  --version          print the version and exit\n"
           "  --help             print this text and exit\n"
           "\n"
           "Qt's own options, such as -platform NAME, are accepted too.\n"
           "See the manual page veltris(1).\n";
}

std::string UsageText(const std::string& badArgument)
{
    std::string what = "veltris: unknown argument '" + badArgument + "'\n";
    for (const char* option : {"--log", "--csv", "--readings"})
        if (badArgument.rfind(option, 0) == 0)
            what = std::string("veltris: ") + option + " needs a file name\n";
    if (badArgument == "--report")
        what = "veltris: --report needs a weighings file and the name of the PDF to write\n";
    return what + "Try 'veltris --help' for more information.\n";
}

#ifdef _WIN32
std::string DesktopWorkFolder(bool* made)
{
    if (made)
        *made = false;
    PWSTR documents = nullptr;
    if (FAILED(::SHGetKnownFolderPath(FOLDERID_Documents, KF_FLAG_CREATE, nullptr, &documents)))
        return {};
    const std::wstring folder = std::wstring(documents) + L"\\Veltris";
    ::CoTaskMemFree(documents);
    if (::CreateDirectoryW(folder.c_str(), nullptr)) {
        if (made)
            *made = true;
    } else if (::GetLastError() != ERROR_ALREADY_EXISTS) {
        return {};
    }
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return {};
    return Narrow(folder);
}
#else
std::string DesktopWorkFolder(bool* made)
{
    if (made)
        *made = false;
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        return {};
    std::string folder = std::string(home) + "/Veltris";
    if (mkdir(folder.c_str(), 0777) == 0) {
        if (made)
            *made = true;
    } else if (errno != EEXIST) {
        return {};
    }
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return {};
    return folder;
}
#endif

} // namespace veltris
