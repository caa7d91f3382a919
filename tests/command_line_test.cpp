/*
 * Checks command-line handling at two levels: the parsing, folder and display functions are called
 * in-process, and the built program is run through a shell so that its exit code and printed text
 * can be compared. Both levels depend on environment variables, which belong to the whole process
 * and are inherited by the programs it starts. Tests therefore point HOME, the device root and the
 * configuration folder at temporary folders, and put back what they change in their own process.
 * Listening sockets and a private X server stand in for displays that answer.
 */
#include "app/command_line.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <sys/wait.h>

using namespace veltris;
using namespace testing_support;

namespace {
// Runs a shell command; its exit code and what it printed.
std::pair<int, std::string> runShell(const std::string& command)
{
    // The redirection joins both output streams, so a test compares the text whichever stream it
    // was printed on.
    std::string cmd = command + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[256];
    // fread returns 0 at the end of the output, which ends the loop. Reading to the end before
    // pclose keeps the child from blocking on a full pipe while its exit is awaited.
    while (size_t n = fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    // pclose gives a wait status, not an exit code: on Linux an exit with 2 arrives as 512, and
    // WEXITSTATUS turns it back into 2. An end by signal becomes -1, which no exit code can equal.
    int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Runs the built program with `args`.
std::pair<int, std::string> run(const std::string& args) { return runShell(std::string(VELTRIS_PROGRAM) + " " + args); }
// Sets environment variables (nullopt: unset) and puts them back as it goes.
class Environment {
public:
    explicit Environment(const std::map<std::string, std::optional<std::string>>& values)
    {
        for (const auto& [name, value] : values) {
            // The old value is copied before the variable is changed, because setenv may
            // invalidate the pointer getenv returned. An unset variable is kept as nullopt,
            // distinct from one set to an empty string.
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
        }
    }
    ~Environment()
    {
        // Objects over the same names must go in the reverse order of their making, since each
        // puts back what it found, which may be the value an outer one had set.
        for (const auto& [name, value] : saved_)
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// A private X server without a window manager; "" as display when it cannot start.
class Xvfb {
public:
    // Tries at most three starts and ends at the first that yields a display. After three failures
    // display_ is still empty, which the caller has to check.
    Xvfb()
    {
        // Other test programs start servers too: a start that loses a race
        // for a display number is tried again.
        for (int attempt = 0; attempt < 3 && display_.empty(); ++attempt)
            start();
    }
    ~Xvfb() { stop(); }
    const std::string& Display() const { return display_; }

private:
    // Starts the server with the write end of a pipe. Xvfb picks a free display number itself and
    // writes it there once it is ready, so reading the number also serves as the wait for the
    // start.
    void start()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        // If fork fails, pid_ is -1 and the parent's path still works: with the write end closed
        // the read meets the end at once, no number arrives, and stop() has nothing to kill.
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            // The server's messages go to /dev/null so that they do not mix with the test output.
            if (int null = open("/dev/null", O_WRONLY); null >= 0)
                dup2(null, 2);
            // The descriptor keeps its number across exec, because pipe() does not mark it
            // close-on-exec.
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "64x64x24",
                   static_cast<char*>(nullptr));
            // Reached only when exec fails, for instance with Xvfb not installed. _exit skips the
            // exit handlers and stdio buffers copied from the test program; the parent sees the
            // pipe end without a number.
            _exit(127);
        }
        // The parent must drop its own write end, or a server that dies early would leave the read
        // below waiting forever.
        close(fds[1]);
        std::string number;
        char c;
        ssize_t n;
        // Reads byte by byte up to the newline, the end of the pipe or an error; an interrupted
        // read is repeated and adds nothing. The bytes "99" and a newline give the display ":99".
        while ((n = read(fds[0], &c, 1)) == 1 || (n < 0 && errno == EINTR))
            if (n == 1 && c != '\n')
                number += c;
            else if (n == 1)
                break;
        close(fds[0]);
        if (!number.empty())
            display_ = ":" + number;
        else
            stop();
    }
    void stop()
    {
        // The guard matters: kill with -1 would signal every process this user may signal. waitpid
        // collects the ended server so that no zombie stays behind.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        // Makes a second call do nothing, as when a failed start has already stopped its child and
        // the destructor follows.
        pid_ = -1;
    }
    pid_t pid_ = -1;
    std::string display_;
};
} // namespace

TEST(CommandLine, OptionsAndWrongArguments)
{
    using A = CommandLine::Action;
    // The desktop column holds for refused lines too: "--desktop extra" gives Usage, yet desktop
    // is true. The rows also fix that an option missing its value is refused, that COM4 is the
    // last port and that port names are case-sensitive.
    const struct { std::vector<std::string> args; A action; bool desktop; } cases[] = {
        {{}, A::Run, false},
        {{"--desktop"}, A::Run, true},
        {{"--help"}, A::Help, false},
        {{"-h"}, A::Help, false},
        {{"--version"}, A::Version, false},
        {{"--list-ports"}, A::ListPorts, false},
        {{"--print-help-file"}, A::PrintHelpFile, false},
        {{"--weighings", "--desktop"}, A::Run, true},
        {{"--desktop", "extra"}, A::Usage, true},
        {{"file.txt"}, A::Usage, false},
        // Qt's options and their values are left to Qt; anything else is refused
        // before Qt, which would first look for a display, sees it.
        {{"-platform", "offscreen", "--desktop"}, A::Run, true},
        {{"--platform", "offscreen"}, A::Run, false},
        {{"-display", ":0", "-reverse", "-style=fusion", "-stylesheet", "x.qss"}, A::Run, false},
        {{"-v"}, A::Usage, false},
        {{"-platform"}, A::Usage, false},
        {{"-style="}, A::Usage, false},
        {{"--find-scale"}, A::FindScale, false},
        {{"--find-scale=COM4", "--yes", "--apply", "--desktop"}, A::FindScale, true},
        {{"--find-scale=COM5"}, A::Usage, false},
        {{"--find-scale=com1"}, A::Usage, false},
        {{"--yes"}, A::Usage, false},
        {{"--apply", "--weighings"}, A::Usage, false},
    };
    for (const auto& c : cases) {
        CommandLine cmd = ParseCommandLine(c.args);
        EXPECT_EQ(cmd.action, c.action) << testing::PrintToString(c.args);
        EXPECT_EQ(cmd.desktop, c.desktop) << testing::PrintToString(c.args);
    }

    // The program itself: no display is needed for these.
    EXPECT_EQ(run("--version"), std::make_pair(0, VersionText()));
    // The help text is kept in text and searched again further down for --find-scale.
    auto [rc, text] = run("--help");
    EXPECT_EQ(rc, 0);
    EXPECT_NE(text.find("--list-ports"), std::string::npos);
    // Exit code 2 marks a wrong command line; a display that cannot be opened gives 1.
    EXPECT_EQ(run("--frobnicate"), std::make_pair(2, UsageText("--frobnicate")));
    EXPECT_EQ(ParseCommandLine({"-platform", "xcb", "-display", ":7"}).platform, "xcb");
    // The files the received bytes and the weighings are appended to.
    const CommandLine files = ParseCommandLine({"--csv", "w.csv", "--log=scale.log"});
    // A value may follow as the next argument or after an equals sign; --csv and --log show one
    // form each.
    EXPECT_EQ(files.action, A::Run);
    EXPECT_EQ(files.csvPath, "w.csv");
    EXPECT_EQ(files.logPath, "scale.log");
    EXPECT_EQ(ParseCommandLine({"--csv=w.csv"}).csvPath, "w.csv");
    // Typing on from the start, in a layout that is one.
    EXPECT_EQ(ParseCommandLine({"--type", "{weight}{tab}{unit}{enter}"}).typeTemplate, "{weight}{tab}{unit}{enter}");
    EXPECT_EQ(ParseCommandLine({"--type={weight}{enter}", "--desktop"}).action, A::Run);
    // The single quotes are for the shell, which hands the layout over unchanged. The misspelt
    // field is named in the message, and the program ends instead of starting with that layout.
    EXPECT_EQ(run("--type '{weight}{ente}'"),
              std::make_pair(2, std::string("veltris: --type: {ente} is not a field; the fields are {weight}, {unit}, "
                                            "{mode}, {id}, {time}, {date}, {tab} and {enter}.\nTry 'veltris --help' for more "
                                            "information.\n")));
    EXPECT_EQ(run("--type"), std::make_pair(2, std::string("veltris: --type needs a layout, such as '{weight}{enter}'\n"
                                                           "Try 'veltris --help' for more information.\n")));
    EXPECT_EQ(ParseCommandLine({"--csv"}).action, A::Usage);
    // An empty value after the equals sign is refused, as is the option standing last with no
    // value.
    EXPECT_EQ(run("--csv="), std::make_pair(2, std::string("veltris: --csv needs a file name\nTry 'veltris --help' for more "
                                                           "information.\n")));
    EXPECT_EQ(ParseCommandLine({"--readings", "r.csv", "--csv", "w.csv"}).readingsPath, "r.csv");
    // --report WEIGHINGS.csv OUT.pdf: both names, or the usage.
    const CommandLine report = ParseCommandLine({"--report", "w.csv", "out.pdf"});
    EXPECT_EQ(report.action, A::Report);
    EXPECT_EQ(report.reportCsv, "w.csv");
    EXPECT_EQ(report.reportPdf, "out.pdf");
    EXPECT_EQ(run("--report w.csv"),
              std::make_pair(2, std::string("veltris: --report needs a weighings file and the name of the PDF to "
                                            "write\nTry 'veltris --help' for more information.\n")));
    EXPECT_EQ(ParseCommandLine({"-platform", "xcb", "-display", ":7"}).display, ":7");
    // --find-scale: the port asked for, and its two companions.
    const CommandLine find = ParseCommandLine({"--yes", "--find-scale=COM2", "--apply"});
    // The companions are accepted on either side of --find-scale; COM2 is stored as the number 2.
    EXPECT_EQ(find.findPort, 2);
    EXPECT_TRUE(find.yes && find.apply);
    // Without a port the number is 0, which no real port has as the numbers start at 1.
    EXPECT_EQ(ParseCommandLine({"--find-scale"}).findPort, 0) << "every present port";
    EXPECT_EQ(run("--apply"), std::make_pair(2, std::string("veltris: --apply goes with --find-scale\nTry 'veltris "
                                                            "--help' for more information.\n")));
    EXPECT_EQ(run("--find-scale=COM9").second,
              "veltris: --find-scale= takes a port, COM1 to COM4\nTry 'veltris --help' for more information.\n");
    EXPECT_NE(text.find("--find-scale[=COMn]"), std::string::npos);
    auto [qtRc, qtText] = run("-platform offscreen stray");
    EXPECT_EQ(qtRc, 2) << "Qt's own options are taken, anything else is refused";
    // The usage text only has to occur somewhere in the output, so further lines around it do not
    // fail the test.
    EXPECT_NE(qtText.find(UsageText("stray")), std::string::npos) << qtText;
}

TEST(CommandLine, TheDesktopFolderIsMadeInTheHomeFolder)
{
    TempDir home;
    const char* old = std::getenv("HOME");
    // Copied now, because the setenv below may invalidate the pointer.
    std::string saved = old ? old : "";
    setenv("HOME", home.Path().c_str(), 1);
    bool made = false;
    EXPECT_EQ(DesktopWorkFolder(&made), home.File("Veltris"));
    EXPECT_TRUE(made);
    struct stat st {};
    EXPECT_EQ(stat(home.File("Veltris").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // made is still true from the first call, so the check after this one proves that the function
    // also writes false.
    EXPECT_EQ(DesktopWorkFolder(&made), home.File("Veltris")) << "an existing folder is used as it is";
    EXPECT_FALSE(made);
    // A file in the way: no folder, and the caller stays where it is.
    TempDir other;
    WriteAll(other.File("Veltris"), "x");
    setenv("HOME", other.Path().c_str(), 1);
    // The pointer may be left out by a caller that does not need to know whether the folder was
    // new.
    EXPECT_EQ(DesktopWorkFolder(), "");
    setenv("HOME", saved.c_str(), 1);
}

TEST(CommandLine, ListPortsTellsHowEachWasFound)
{
    TempDir machine;
    // mkdir makes one level at a time, so each parent stands before its children in the list.
    for (const char* f : {"/root", "/root/dev", "/root/dev/serial", "/root/dev/serial/by-id", "/config"})
        mkdir((machine.Path() + f).c_str(), 0755);
    WriteAll(machine.File("root/dev/ttyUSB0"), "");
    ASSERT_EQ(symlink(machine.File("root/dev/ttyUSB0").c_str(), machine.File("root/dev/serial/by-id/usb-A").c_str()), 0);
    // Clearing the port variables keeps this machine's own settings out. COM2 alone is named, by a
    // path that does not exist, so the list must show it as missing instead of replacing it with a
    // found device.
    const std::string env = "env -u VELTRIS_COM1 -u VELTRIS_COM3 -u VELTRIS_COM4 VELTRIS_COM2=" +
                            machine.File("gone") + " VELTRIS_DEVICE_ROOT=" + machine.File("root") +
                            " XDG_CONFIG_HOME=" + machine.File("config") + " ";
    const std::string byId = machine.File("root/dev/serial/by-id/usb-A");
    const std::string node = machine.File("root/dev/ttyUSB0");
    std::string program = VELTRIS_PROGRAM;
    // runShell would mix in the error stream; here it is dropped, so the exact comparison sees
    // standard output alone.
    FILE* p = popen((env + program + " --list-ports 2>/dev/null").c_str(), "r");
    std::string out;
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    // The raw wait status is 0 only for a normal exit with code 0. In the list that follows, the
    // one adapter goes to COM1, while COM3 and COM4 fall back to ttyS2 and ttyS3, one less than
    // the port number.
    EXPECT_EQ(pclose(p), 0);
    // Every path the program forms lies in the device root; each port says
    // whether its device is there.
    EXPECT_EQ(out, "COM1  " + byId + " -> " + node + "  (assigned now)  present\n"
                   "COM2  " + machine.File("gone") + "  (environment)  missing\n"
                   "COM3  " + machine.File("root/dev/ttyS2") + "  (default)  missing\n"
                   "COM4  " + machine.File("root/dev/ttyS3") + "  (default)  missing\n");
    // The second run has the same environment and configuration folder, so COM1 must now come from
    // the stored map and no longer be newly assigned.
    p = popen((env + program + " --list-ports 2>/dev/null").c_str(), "r");
    out.clear();
    while (size_t n = fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    pclose(p);
    EXPECT_EQ(out.substr(0, out.find('\n')), "COM1  " + byId + " -> " + node + "  (map)  present")
        << "kept for the next run";
}

namespace {

// A listening Unix socket, as a Wayland compositor's is: enough for the check.
class ListeningSocket {
public:
    explicit ListeningSocket(const std::string& path)
    {
        // Close-on-exec keeps the programs a test starts from inheriting the socket.
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        // Nobody accepts connections: the kernel completes a connect as long as the backlog of 4
        // has room, which is all a check for an answer needs. A failure is kept in listening_ for
        // the test to assert.
        listening_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd_, 4) == 0;
    }
    ~ListeningSocket() { close(fd_); }
    bool Listening() const { return listening_; }

private:
    int fd_ = -1;
    bool listening_ = false;
};

} // namespace

TEST(CommandLine, NoDisplayIsOneLineBeforeQtStarts)
{
    TempDir scratch; // HOME, device root, runtime folder: nothing of this machine's
    // The desktop's compositor, seen from an ssh login to its machine: its
    // socket is there, but no Wayland session is said, so none is tried.
    ListeningSocket compositor(scratch.File("wayland-0"));
    ASSERT_TRUE(compositor.Listening());
    // Ends in a space and stops before the program name, so a case can append further assignments
    // for env, such as DISPLAY=:4711, ahead of the program.
    const std::string noDisplay = "env -u DISPLAY -u WAYLAND_DISPLAY -u WAYLAND_SOCKET -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE"
                                  " HOME=" + scratch.Path() + " XDG_RUNTIME_DIR=" + scratch.Path() +
                                  " XDG_CONFIG_HOME=" + scratch.Path() + " VELTRIS_DEVICE_ROOT=" + scratch.Path() + " ";
    auto [rc, text] = runShell(noDisplay + VELTRIS_PROGRAM);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(text, "veltris: cannot open the display (DISPLAY is not set, WAYLAND_DISPLAY is not set)\n");
    auto [deadRc, deadText] = runShell(noDisplay + "DISPLAY=:4711 " + VELTRIS_PROGRAM);
    EXPECT_EQ(deadRc, 1);
    EXPECT_EQ(deadText, "veltris: cannot open the display (DISPLAY=:4711 does not answer, WAYLAND_DISPLAY is not set)\n");
    EXPECT_EQ(runShell(noDisplay + "XDG_SESSION_TYPE=tty " + VELTRIS_PROGRAM),
              std::make_pair(1, std::string("veltris: cannot open the display (DISPLAY is not set, WAYLAND_DISPLAY is not "
                                            "set)\n")));
    // A wrong argument is told as such, display or not.
    EXPECT_EQ(runShell(noDisplay + VELTRIS_PROGRAM + " -v"), std::make_pair(2, UsageText("-v")));
    // These options finish their work without a window, so they must succeed where a plain start
    // fails.
    for (const char* option : {"--help", "--version", "--list-ports"})
        EXPECT_EQ(runShell(noDisplay + VELTRIS_PROGRAM + " " + option).first, 0) << option;
}

TEST(CommandLine, WhichPlatformsNeedADisplay)
{
    TempDir runtime;
    const std::string socketPath = runtime.File("wayland-0");
    ListeningSocket compositor(socketPath);
    ASSERT_TRUE(compositor.Listening());

    using Env = std::map<std::string, std::optional<std::string>>;
    // The starting point for each case: no display variable is set, and the runtime folder is the
    // one with the listening wayland-0 socket.
    const Env none = {{"DISPLAY", std::nullopt},         {"WAYLAND_DISPLAY", std::nullopt},
                      {"WAYLAND_SOCKET", std::nullopt},  {"QT_QPA_PLATFORM", std::nullopt},
                      {"XDG_SESSION_TYPE", std::nullopt}, {"XDG_RUNTIME_DIR", runtime.Path()}};
    // problem holds only the part inside the parentheses. In a platform list such as
    // "xcb;offscreen" one entry that needs no display is enough, and whatever follows a colon, as
    // in "vnc:size=800x600", does not hinder recognising the platform.
    const struct {
        const char* what;
        Env env;
        std::vector<std::string> args;
        std::string problem; // "" when the start goes on
    } cases[] = {
        {"nothing at all", {}, {}, "DISPLAY is not set, WAYLAND_DISPLAY is not set"},
        {"offscreen by environment", {{"QT_QPA_PLATFORM", "offscreen"}}, {}, ""},
        {"another platform by argument", {}, {"-platform", "vnc:size=800x600"}, ""},
        {"the argument wins over the environment", {{"QT_QPA_PLATFORM", "offscreen"}}, {"-platform", "xcb"}, "DISPLAY is not set"},
        {"a fallback that needs none", {{"QT_QPA_PLATFORM", "xcb;offscreen"}}, {}, ""},
        {"X server that is not there", {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":4711"}}, {}, "DISPLAY=:4711 does not answer"},
        {"-display names it", {{"DISPLAY", ":1"}}, {"-platform", "xcb", "-display", ":4711"}, "-display :4711 does not answer"},
        {"Wayland socket listening", {{"WAYLAND_DISPLAY", "wayland-0"}}, {}, ""},
        // Without being named, Wayland is tried only in a Wayland session.
        {"wayland-0 listening, a console session", {{"XDG_SESSION_TYPE", "tty"}}, {}, "DISPLAY is not set, WAYLAND_DISPLAY is not set"},
        {"wayland-0 found by a Wayland session", {{"XDG_SESSION_TYPE", "wayland"}}, {}, ""},
        {"Wayland by absolute path", {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", socketPath}}, {}, ""},
        {"Wayland socket missing", {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wl-gone"}}, {}, "WAYLAND_DISPLAY=wl-gone does not answer"},
    };
    for (const auto& c : cases) {
        // base clears the variables first and env then sets those of the case. They are destroyed
        // in reverse, so env returns to the cleared state and base to the original one.
        Environment base(none);
        Environment env(c.env);
        const std::string expected = c.problem.empty() ? "" : "veltris: cannot open the display (" + c.problem + ")\n";
        EXPECT_EQ(DisplayProblem(ParseCommandLine(c.args)), expected) << c.what;
    }

    Xvfb x;
    // The table above has already been checked by now; only the check against a running server is
    // left out when Xvfb is not available.
    if (x.Display().empty())
        GTEST_SKIP() << "Xvfb did not start";
    Environment env(none);
    Environment display({{"DISPLAY", x.Display()}});
    EXPECT_EQ(DisplayProblem(ParseCommandLine({})), "") << "a running X server";
}
