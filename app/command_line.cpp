/*
 * Turns the arguments into one CommandLine record, then produces the texts and the PDF report that
 * such a record calls for. Parsing prints nothing: a wrong argument sets the action to Usage and
 * is kept in badArgument, and UsageText later turns it into a message. DisplayProblem and
 * MakeReport read fields that ParseCommandLine has filled, so parsing comes first. MakeReport
 * gives its failures back as text, with an empty string for success, and leaves printing and the
 * exit status to its caller.
 */
#include "app/command_line.h"

#include "app/command_line_os.h"
#include "desktop/display.h"
#include "link/link_settings.h"
#include "platform/errors.h"
#include "scale/typed_weighing.h"
#include "scale/weighing_text.h"
#include "ui/weighings_report.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

#ifndef VELTRIS_VERSION
// A build that defines VELTRIS_VERSION overrides this; otherwise --version prints "veltris 0".
#define VELTRIS_VERSION "0"
#endif

namespace veltris {

namespace {
// Qt's documented command-line options, as Qt itself reads them: one dash or
// two. Those in the first list take the next argument as their value.
const std::set<std::string> kQtOptionsWithValue = {
    "-platform", "-platformpluginpath", "-platformtheme", "-plugin", "-qwindowgeometry", "-qwindowicon",
    "-qwindowtitle", "-session", "-display", "-geometry", "-title", "-icon", "-name", "-style", "-stylesheet"};
// These take no value, so the argument after one is parsed as usual. The bare -qmljsdebugger is
// here, its form with a value in the next list.
const std::set<std::string> kQtFlags = {"-reverse", "-widgetcount", "-qmljsdebugger", "-testability",
                                        "-sync", "-nograb", "-dograb"};
// The '=' is part of each entry: without it, "-style" belongs to the first list and takes the next
// argument instead.
const std::set<std::string> kQtOptionsJoined = {"-style=", "-stylesheet=", "-qmljsdebugger=", "-session="};

// The option as Qt sees it ("--platform" is "-platform" to Qt).
std::string qtSpelling(const std::string& a) { return a.rfind("--", 0) == 0 ? a.substr(1) : a; }
} // namespace

// Walks the arguments once, left to right, moving i past each value it consumes. An error inside
// the loop returns at once, so the first one found is reported. Among options that set the action
// the last wins: "--help --version" ends as Version.
CommandLine ParseCommandLine(const std::vector<std::string>& args)
{
    // The defaults stand for an empty argument list, which therefore means an ordinary run.
    CommandLine c;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const std::string qt = qtSpelling(a);
        // The value is skipped whatever it looks like, so "-title --help" asks for no help. An
        // option of this list that comes last has no value, fails this test and ends as an unknown
        // argument.
        if (kQtOptionsWithValue.count(qt) && i + 1 < args.size()) {
            const std::string& value = args[++i];
            // These two values are copied because DisplayProblem needs them before Qt has read its
            // options.
            if (qt == "-platform")
                c.platform = value;
            else if (qt == "-display")
                c.display = value;
            continue;
        }
        // A joined option must be longer than its prefix: "-style=fusion" is passed over, while
        // "-style=" with nothing behind it is refused as unknown.
        if (kQtFlags.count(qt) ||
            std::any_of(kQtOptionsJoined.begin(), kQtOptionsJoined.end(),
                        [&](const std::string& o) { return qt.size() > o.size() && qt.rfind(o, 0) == 0; }))
            continue;
        // --log FILE, --csv FILE and --readings FILE, or --log=FILE, ...
        bool fileOption = false;
        // Each name is paired with the address of its field in c, so one body serves all four
        // options. The reference a stays on the option even after i has moved to its value.
        for (auto [name, path] : {std::pair{"--log", &c.logPath}, std::pair{"--csv", &c.csvPath},
                                  std::pair{"--readings", &c.readingsPath},
                                  std::pair{"--type", &c.typeTemplate}}) {
            // Comparing with the '=' included keeps longer words apart: "--logs" equals neither
            // "--log" nor starts with "--log=".
            const std::string joined = std::string(name) + "=";
            if (a != name && a.rfind(joined, 0) != 0)
                continue;
            fileOption = true;
            if (a == name && i + 1 < args.size())
                *path = args[++i];
            else if (a != name)
                *path = a.substr(joined.size());
            // Catches "--log=" and an empty next argument. The option is kept as typed, since
            // UsageText chooses its message by how badArgument begins.
            if (path->empty()) {
                c.action = CommandLine::Action::Usage;
                c.badArgument = a;
                return c;
            }
        }
        // An empty typeProblem means the layout has no fault. A faulty one ends the parsing here,
        // before a window exists, and its reason travels in typeProblem for UsageText to show.
        if (fileOption && !c.typeTemplate.empty() && c.typeProblem.empty()) {
            c.typeProblem = TemplateProblem(c.typeTemplate);
            if (!c.typeProblem.empty()) {
                c.action = CommandLine::Action::Usage;
                c.badArgument = "--type";
                return c;
            }
        }
        if (fileOption)
            continue;
        if (a == "--report") {
            // Both names must follow. For "--report a.csv" alone i is 0 and the size is 2, so 2 >=
            // 2 gives Usage.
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
        else if (a == "--find-scale")
            c.action = CommandLine::Action::FindScale;
        else if (a.rfind("--find-scale=", 0) == 0) {
            // COM1 ... COM4, as the settings file holds them.
            const std::string port = a.substr(13);
            c.action = CommandLine::Action::FindScale;
            // Just four characters are accepted, so "COM10", "com1" and an empty port are refused.
            // The last digit must lie between 1 and kUsablePorts; for "COM3", '3' - '0' gives 3.
            // Plain --find-scale leaves findPort alone, and its default 0 means every port.
            if (port.size() == 4 && port.rfind("COM", 0) == 0 && port[3] >= '1' && port[3] < '1' + kUsablePorts)
                c.findPort = port[3] - '0';
            else {
                c.action = CommandLine::Action::Usage;
                c.badArgument = a;
                return c;
            }
        } else if (a == "--yes")
            c.yes = true;
        else if (a == "--apply")
            c.apply = true;
        else {
            // A word without dashes ends here too, unless an option before it has taken it as a
            // value.
            c.action = CommandLine::Action::Usage;
            c.badArgument = a;
            return c;
        }
    }
    // This waits for the end of the loop because --yes may stand before --find-scale. It looks at
    // the final action, so "--find-scale --yes --help" is refused as well. When both options are
    // given, --yes is the one named.
    if ((c.yes || c.apply) && c.action != CommandLine::Action::FindScale) {
        c.action = CommandLine::Action::Usage;
        c.badArgument = c.yes ? "--yes" : "--apply";
    }
    return c;
}

std::string DisplayProblem(const CommandLine& cmd) { return WindowSystemProblem(cmd.platform, cmd.display); }

// Reads, parses and writes in turn, and the first stage to fail returns its message, complete with
// program name and newline for printing as it is.
std::string MakeReport(const CommandLine& cmd)
{
    QFile in(QString::fromStdString(cmd.reportCsv));
    // Without the Text flag the parser receives the file's bytes unchanged, line endings included.
    if (!in.open(QIODevice::ReadOnly))
        return "veltris: cannot read " + cmd.reportCsv + " (" + in.errorString().toStdString() + ")\n";
    const QByteArray text = in.readAll();
    // The view borrows the bytes of text, which must stay alive and unchanged during parsing. Its
    // length is passed explicitly, so a zero byte in the file does not cut the input short.
    const WeighingsFile file = ParseWeighingsCsv(std::string_view(text.constData(), static_cast<size_t>(text.size())));
    if (!file.error.empty())
        return "veltris: " + cmd.reportCsv + " is not a weighings file as --csv or Export writes it: " + file.error +
               "\n";
    WeighingsReport report;
    // A relative name is resolved against the current folder, so the report's source line still
    // identifies the file when read elsewhere.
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
    // The text is split around DesktopOptionText(), which differs by system. Those words continue
    // the line of the padded option name and bring their own second line and final newline, so the
    // next option can follow directly.
    return std::string("Usage: veltris [OPTION]\n"
           "Links the PC to an electronic weighing scale over an RS-232 line and shows\n"
           "every byte the scale sends.\n"
           "\n"
           "The line settings are kept in setuprs232.txt in the current folder.\n"
           "\n"
           "Options:\n"
           "  --desktop          ") +
           DesktopOptionText() +
           "  --list-ports       print the serial ports COM1 to COM4 and their devices\n"
           "  --find-scale[=COMn]\n"
           "                     listen on each present port (or on COMn) at each common\n"
           "                     line setting and print the settings the scale's lines\n"
           "                     make sense under; asks before it sends the read command\n"
           "  --yes              with --find-scale: send the read command without asking\n"
           "  --apply            with --find-scale: write the settings found to\n"
           "                     setuprs232.txt\n"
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
           "  --type LAYOUT      type each weighing into the active window from the start,\n"
           "                     in LAYOUT: {weight} {unit} {mode} {id} {time} {date}\n"
           "                     {tab} {enter}, e.g. '{weight}{tab}{unit}{enter}'\n"
           "  --print-help-file  print where the help file is found\n"
           "  --version          print the version and exit\n"
           "  --help             print this text and exit\n"
           "\n"
           "Qt's own options, such as -platform NAME, are accepted too.\n"
           "See the manual page veltris(1).\n";
}

// Starts with the general message and replaces it when badArgument belongs to an option with a
// more useful one; the hint about --help closes every variant.
std::string UsageText(const std::string& badArgument, const std::string& typeProblem)
{
    std::string what = "veltris: unknown argument '" + badArgument + "'\n";
    // A prefix test, because badArgument can be "--csv=" as well as "--csv".
    for (const char* option : {"--log", "--csv", "--readings"})
        if (badArgument.rfind(option, 0) == 0)
            what = std::string("veltris: ") + option + " needs a file name\n";
    if (badArgument == "--report")
        what = "veltris: --report needs a weighings file and the name of the PDF to write\n";
    // With the '=' in the test, a misspelling such as "--find-scales" keeps the general message.
    if (badArgument.rfind("--find-scale=", 0) == 0)
        what = "veltris: --find-scale= takes a port, COM1 to COM4\n";
    if (badArgument == "--yes" || badArgument == "--apply")
        what = "veltris: " + badArgument + " goes with --find-scale\n";
    // An empty typeProblem means that no layout was given; otherwise it says why the given one was
    // refused.
    if (badArgument.rfind("--type", 0) == 0)
        what = typeProblem.empty() ? "veltris: --type needs a layout, such as '{weight}{enter}'\n"
                                   : "veltris: --type: " + typeProblem + "\n";
    return what + "Try 'veltris --help' for more information.\n";
}

} // namespace veltris
