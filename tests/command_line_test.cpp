#include "app/command_line.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>

using namespace veltris;
using namespace testing_support;

namespace {
// Runs the built program with `args`; its exit code and what it printed.
std::pair<int, std::string> run(const std::string& args)
{
    std::string cmd = std::string(VELTRIS_PROGRAM) + " " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}
} // namespace

TEST(CommandLine, OptionsAndWrongArguments)
{
    using A = CommandLine::Action;
    const struct { std::vector<std::string> args; A action; bool desktop; } cases[] = {
        {{}, A::Run, false},
        {{"--desktop"}, A::Run, true},
        {{"--help"}, A::Help, false},
        {{"-h"}, A::Help, false},
        {{"--version"}, A::Version, false},
        {{"--list-ports"}, A::ListPorts, false},
        {{"--print-help-file"}, A::PrintHelpFile, false},
        {{"--desktop", "extra"}, A::Usage, true},
        {{"file.txt"}, A::Usage, false},
    };
    for (const auto& c : cases) {
        CommandLine cmd = ParseCommandLine(c.args);
        EXPECT_EQ(cmd.action, c.action) << testing::PrintToString(c.args);
        EXPECT_EQ(cmd.desktop, c.desktop) << testing::PrintToString(c.args);
    }

    // The program itself: no display is needed for these.
    EXPECT_EQ(run("--version"), std::make_pair(0, VersionText()));
    auto [rc, text] = run("--help");
    EXPECT_EQ(rc, 0);
    EXPECT_NE(text.find("--list-ports"), std::string::npos);
    EXPECT_EQ(run("--frobnicate"), std::make_pair(2, UsageText("--frobnicate")));
    auto [qtRc, qtText] = run("-platform offscreen stray");
    EXPECT_EQ(qtRc, 2) << "Qt's own options are taken, anything else is refused";
    EXPECT_NE(qtText.find(UsageText("stray")), std::string::npos) << qtText;
}

TEST(CommandLine, TheDesktopFolderIsMadeInTheHomeFolder)
{
    TempDir home;
    const char* old = std::getenv("HOME");
    std::string saved = old ? old : "";
    setenv("HOME", home.Path().c_str(), 1);
    EXPECT_EQ(DesktopWorkFolder(), home.File("Veltris"));
    struct stat st {};
    EXPECT_EQ(stat(home.File("Veltris").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(DesktopWorkFolder(), home.File("Veltris")) << "an existing folder is used as it is";
    // A file in the way: no folder, and the caller stays where it is.
    TempDir other;
    WriteAll(other.File("Veltris"), "x");
    setenv("HOME", other.Path().c_str(), 1);
    EXPECT_EQ(DesktopWorkFolder(), "");
    setenv("HOME", saved.c_str(), 1);
}

TEST(CommandLine, ListPortsTellsHowEachWasFound)
{
    TempDir machine;
    for (const char* f : {"/root", "/root/dev", "/root/dev/serial", "/root/dev/serial/by-id", "/config"})
        mkdir((machine.Path() + f).c_str(), 0755);
    WriteAll(machine.File("root/dev/ttyUSB0"), "");
    ASSERT_EQ(symlink(machine.File("root/dev/ttyUSB0").c_str(), machine.File("root/dev/serial/by-id/usb-A").c_str()), 0);
    const std::string env = "env -u VELTRIS_COM1 -u VELTRIS_COM3 -u VELTRIS_COM4 VELTRIS_COM2=" +
                            machine.File("gone") + " VELTRIS_DEVICE_ROOT=" + machine.File("root") +
                            " XDG_CONFIG_HOME=" + machine.File("config") + " ";
    const std::string byId = machine.File("root/dev/serial/by-id/usb-A");
    const std::string node = machine.File("root/dev/ttyUSB0");
    std::string program = VELTRIS_PROGRAM;
    FILE* p = popen((env + program + " --list-ports 2>/dev/null").c_str(), "r");
    std::string out;
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    EXPECT_EQ(pclose(p), 0);
    // Every path the program forms lies in the device root; each port says
    // whether its device is there.
    EXPECT_EQ(out, "COM1  " + byId + " -> " + node + "  (assigned now)  present\n"
                   "COM2  " + machine.File("gone") + "  (environment)  missing\n"
                   "COM3  " + machine.File("root/dev/ttyS2") + "  (default)  missing\n"
                   "COM4  " + machine.File("root/dev/ttyS3") + "  (default)  missing\n");
    p = popen((env + program + " --list-ports 2>/dev/null").c_str(), "r");
    out.clear();
    while (size_t n = fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    pclose(p);
    EXPECT_EQ(out.substr(0, out.find('\n')), "COM1  " + byId + " -> " + node + "  (map)  present")
        << "kept for the next run";
}
