// Weighings typed into a real spreadsheet: LibreOffice Calc on a private X
// server (Xvfb) under openbox, a new sheet with A1 selected, the program run
// as users run it (--type LAYOUT) on the simulator's line, the simulator
// putting loads on its pan one after another. The cells are read back over
// LibreOffice's own UNO pipe (python3-uno). Once the spreadsheet holds the
// loads, the program's own window is activated: the next weighing is typed
// nowhere.
#include "test_support.h"
#include "x_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace testing_support;

namespace {

std::string gSkipReason;

// A child leading a process group of its own (LibreOffice starts helpers),
// its output in `log`, with `env` added to the environment.
pid_t spawn(const std::vector<std::string>& args, const std::string& folder, const std::string& log,
            const std::map<std::string, std::string>& env = {})
{
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(out, 1);
        dup2(out, 2);
        if (!folder.empty() && chdir(folder.c_str()) != 0)
            _exit(126);
        for (const auto& [name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (pid > 0)
        setpgid(pid, pid);
    return pid;
}

void end(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(-pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            kill(-pid, SIGKILL);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

std::string output(const std::string& command)
{
    std::string out;
    if (FILE* p = popen((command + " 2>/dev/null").c_str(), "r")) {
        char buf[256];
        while (size_t n = fread(buf, 1, sizeof buf, p))
            out.append(buf, n);
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

bool waitFor(const std::function<bool()>& done, int seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return done();
}

// The first window whose name matches `pattern` (xdotool's regular
// expression), "" while there is none.
std::string windowNamed(const std::string& pattern)
{
    const std::string ids = output("xdotool search --onlyvisible --name '" + pattern + "'");
    return ids.substr(0, ids.find('\n'));
}

std::string activeWindow() { return output("xdotool getactivewindow"); }

// A fresh LibreOffice profile: the first-start dialogs answered, the locale
// (the decimal separator a cell reads) set to `locale`.
void writeProfile(const std::string& folder, const std::string& locale)
{
    const std::string user = folder + "/user";
    std::system(("mkdir -p '" + user + "'").c_str());
    auto item = [](const char* path, const char* name, const std::string& value) {
        return std::string("<item oor:path=\"") + path + "\"><prop oor:name=\"" + name +
               "\" oor:op=\"fuse\"><value>" + value + "</value></prop></item>\n";
    };
    WriteAll(user + "/registrymodifications.xcu",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
             "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
             "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n" +
                 item("/org.openoffice.Setup/Office", "ooSetupInstCompleted", "true") +
                 item("/org.openoffice.Setup/L10N", "ooSetupSystemLocale", locale) +
                 item("/org.openoffice.Office.Common/Misc", "FirstRun", "false") +
                 item("/org.openoffice.Office.Common/Misc", "ShowTipOfTheDay", "false") + "</oor:items>\n");
}

struct Run {
    std::string layout;                // --type
    std::string officeLocale;          // LibreOffice's
    std::string programLocale;         // LC_ALL of the program
    std::vector<std::string> expected; // rows A:B as the UNO script prints them
};

// The rows the spreadsheet holds (columns A and B), or the script's failure.
std::vector<std::string> rows(const std::string& pipe, int count, int wait = 0)
{
    std::istringstream in(output(std::string("/usr/bin/python3 ") + CALC_CELLS + " " + pipe + " 2 " +
                                 std::to_string(count) + " " + std::to_string(wait)));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

std::string shown(const std::vector<std::string>& lines)
{
    std::string s;
    for (const std::string& l : lines)
        s += l + "\n";
    return s;
}

size_t recordsIn(const std::string& csv)
{
    size_t n = 0;
    for (char c : ReadAll(csv))
        n += c == '\n';
    return n > 0 ? n - 1 : 0;
}

void typeIntoCalc(const Run& run)
{
    WorkFolder dir;
    static int next = 0;
    // A pipe of this run's own: no other office (another test run's) answers it.
    const std::string pipe = "veltris-typing-" + std::to_string(getpid()) + "-" + std::to_string(next++);
    const std::string profile = dir.File("office");
    writeProfile(profile, run.officeLocale);
    const std::map<std::string, std::string> officeEnv = {{"HOME", dir.Path()}, {"SAL_USE_VCLPLUGIN", "gen"}};
    const pid_t office = spawn({"soffice", "-env:UserInstallation=file://" + profile, "--norestore", "--nologo",
                                "--nolockcheck", "--calc",
                                "--accept=pipe,name=" + pipe + ";urp;"},
                               dir.Path(), dir.File("office.log"), officeEnv);
    ASSERT_GT(office, 0);
    struct Ender {
        std::vector<pid_t> pids;
        ~Ender()
        {
            for (auto it = pids.rbegin(); it != pids.rend(); ++it)
                end(*it);
        }
    } ender{{office}};
    ASSERT_EQ(rows(pipe, 1, 90), std::vector<std::string>{"EMPTY:\tEMPTY:"}) << ReadAll(dir.File("office.log"));
    std::string calc;
    ASSERT_TRUE(waitFor([&] { return !(calc = windowNamed("LibreOffice Calc$")).empty(); }, 30));

    // Four loads; the fourth comes while the program's own window is active.
    const pid_t sim = spawn({SCALE_SIM, "--loads", "12.345,3.2,0.75,5.5", "--hold", "3", "--interval", "100",
                             "--wait-for-signal"},
                            "", dir.File("sim.out"));
    ender.pids.push_back(sim);
    std::string device;
    ASSERT_TRUE(waitFor([&] { return !(device = ReadAll(dir.File("sim.out"))).empty(); }, 10));
    device.erase(device.find('\n'));

    // COM1 at 9600 bit/s, 8 data bits, as the simulator's line is.
    WriteAll(dir.File("setuprs232.txt"), "1\r\n7\r\n1\r\n4\r\n1\r\n");
    std::map<std::string, std::string> programEnv = {
        {"HOME", dir.Path()},           {"XDG_CONFIG_HOME", dir.File("config")},
        {"XDG_STATE_HOME", dir.File("state")}, {"VELTRIS_COM1", device},
        {"QT_QPA_PLATFORM", "xcb"},
    };
    if (!run.programLocale.empty())
        programEnv["LC_ALL"] = run.programLocale;
    const pid_t program = spawn({VELTRIS_PROGRAM, "--type", run.layout, "--csv", "weighings.csv"}, dir.Path(),
                                dir.File("program.log"), programEnv);
    ender.pids.push_back(program);
    std::string own;
    ASSERT_TRUE(waitFor([&] { return !(own = windowNamed("^Veltris$")).empty() && activeWindow() == own; }, 30))
        << ReadAll(dir.File("program.log"));

    // The user clicks into the spreadsheet: A1 of the new sheet has the focus.
    ASSERT_TRUE(waitFor([&] {
        output("xdotool windowactivate --sync " + calc);
        return activeWindow() == calc;
    }, 15));
    kill(sim, SIGUSR1);
    const std::string csv = dir.File("weighings.csv");
    EXPECT_TRUE(waitFor([&] { return rows(pipe, 4) == run.expected; }, 30))
        << "the spreadsheet holds\n" << shown(rows(pipe, 4)) << "the weighings\n" << ReadAll(csv)
        << ReadAll(dir.File("program.log"));

    // The program's window active: the fourth weighing is made (the CSV
    // file has it) and typed nowhere.
    ASSERT_TRUE(waitFor([&] {
        output("xdotool windowactivate --sync " + own);
        return activeWindow() == own;
    }, 15));
    ASSERT_LT(recordsIn(csv), 4u) << "the fourth load came before the window was active: " << ReadAll(csv);
    EXPECT_TRUE(waitFor([&] { return recordsIn(csv) == 4; }, 20)) << ReadAll(csv);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    output("xdotool windowactivate --sync " + calc);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(shown(rows(pipe, 4)), shown(run.expected)) << "nothing more typed";
}

} // namespace

TEST(TypingIntoCalc, OneWeightARow)
{
    if (!gSkipReason.empty())
        GTEST_SKIP() << gSkipReason;
    typeIntoCalc({"{weight}{enter}", "en-US", "en_US.UTF-8",
                  {"VALUE:12.345\tEMPTY:", "VALUE:3.2\tEMPTY:", "VALUE:0.75\tEMPTY:", "EMPTY:\tEMPTY:"}});
}

TEST(TypingIntoCalc, WeightAndUnitInTwoColumns)
{
    if (!gSkipReason.empty())
        GTEST_SKIP() << gSkipReason;
    typeIntoCalc({"{weight}{tab}{unit}{enter}", "en-US", "en_US.UTF-8",
                  {"VALUE:12.345\tTEXT:kg", "VALUE:3.2\tTEXT:kg", "VALUE:0.75\tTEXT:kg", "EMPTY:\tEMPTY:"}});
}

// A German spreadsheet reads "12,345" as the number, "12.345" as twelve
// thousand and "3.2" as a date: the program types the comma of its locale.
TEST(TypingIntoCalc, TheGermanCommaWhereTheLocaleHasIt)
{
    if (!gSkipReason.empty())
        GTEST_SKIP() << gSkipReason;
    typeIntoCalc({"{weight}{enter}", "de-DE", "de_DE.UTF-8",
                  {"VALUE:12.345\tEMPTY:", "VALUE:3.2\tEMPTY:", "VALUE:0.75\tEMPTY:", "EMPTY:\tEMPTY:"}});
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    IsolateFromThisMachine();
    for (const char* tool : {"soffice", "xdotool", "/usr/bin/python3"})
        if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0) {
            std::fprintf(stderr, "%s is missing: scripts/install-deps.sh --office installs it\n", tool);
            return 1;
        }
    if (std::system("/usr/bin/python3 -c 'import uno' >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "python3-uno is missing: scripts/install-deps.sh --office installs it\n");
        return 1;
    }
    XSession session;
    gSkipReason = session.Start("1280x1024x24", "openbox");
    if (gSkipReason.empty() && !waitFor([] { return std::system("wmctrl -m >/dev/null 2>&1") == 0; }, 10))
        gSkipReason = "openbox did not start";
    if (!gSkipReason.empty())
        std::fprintf(stderr, "typing tests skipped: %s\n", gSkipReason.c_str());
    return RUN_ALL_TESTS();
}
