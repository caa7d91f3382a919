// veltris --find-scale against the simulator speaking at a rate and framing
// of its own on a pseudo-terminal, which gives the program what a serial
// port at the program's settings would receive: a table of rates, framings
// and ways of sending, each run as a test of its own so that ctest runs them
// side by side. The table's cases run with the search's times shortened
// (VELTRIS_FIND_SCALE_PACE, with the simulator's times shortened alike); a
// few run at the times a user sees. Then silence, noise and a held port,
// each with its sentence.
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace testing_support;

namespace {
using Clock = std::chrono::steady_clock;

// The pace of the table's cases.
constexpr double kFast = 0.3;

struct Outcome {
    int status = -1;
    std::string out, err;
    double seconds = 0;
};

// Runs the program with `args` and `input` on its standard input, in a
// scratch folder, giving it `limitS` seconds.
Outcome runProgram(const std::vector<std::string>& args, const std::string& input, const std::string& folder,
               double limitS)
{
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
        return {};
    const auto began = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        if (chdir(folder.c_str()) != 0)
            _exit(126);
        std::vector<char*> argv{const_cast<char*>(VELTRIS_PROGRAM)};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
    }
    close(in[1]);
    Outcome r;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        const double left = limitS - std::chrono::duration<double>(Clock::now() - began).count();
        if (left <= 0 || poll(fds, 2, static_cast<int>(left * 1000) + 1) <= 0)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents)
                continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    int status = 0;
    if (open > 0) {
        kill(pid, SIGTERM);
        r.err += "\n(killed after " + std::to_string(limitS) + " s)";
    }
    waitpid(pid, &status, 0);
    r.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    close(out[0]);
    close(err[0]);
    return r;
}

// The simulator on a pseudo-terminal of its own, ended when the object goes.
struct Simulator : ScaleSimulator {
    explicit Simulator(const std::vector<std::string>& args) : ScaleSimulator(SCALE_SIM, args) {}
};

// A pseudo-terminal the test plays the other end of.
class Line {
public:
    Line()
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0)
            device_ = ptsname(master_);
        keep_ = open(device_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~Line()
    {
        close(keep_);
        close(master_);
    }
    const std::string& Device() const { return device_; }
    int Master() const { return master_; }
    // What the program sent.
    std::string Sent()
    {
        std::string bytes;
        char buf[4096];
        ssize_t n;
        while ((n = read(master_, buf, sizeof buf)) > 0)
            bytes.append(buf, static_cast<size_t>(n));
        return bytes;
    }

private:
    int master_ = -1, keep_ = -1;
    std::string device_;
};

struct Family {
    const char* name;
    const char* format;
    int intervalMs; // at a user's pace; 0: answers the read command only
    const char* how;
};
const Family kFamilies[] = {
    {"continuous", "header", 500, "sent continuously"},
    {"printkey", "mark", 2500, "sent now and then \\(as on the scale's print key\\)"},
    {"asked", "command", 0, "sent in answer to the read command"},
};

struct Framing {
    const char* name; // as scale-sim --line writes it
    const char* words;
};
const Framing kFramings[] = {
    {"8N1", "8 data bits, no parity, 1 stop bit"},
    {"7E1", "7 data bits, even parity, 1 stop bit"},
    {"7O1", "7 data bits, odd parity, 1 stop bit"},
    {"7N2", "7 data bits, no parity, 2 stop bits"},
};
const int kRates[] = {1200, 2400, 4800, 9600, 19200, 115200};

struct Case {
    int rate;
    const Framing* framing;
    const Family* family;
    double pace;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.rate << "-" << c.framing->name << " " << c.family->name << " at pace " << c.pace;
}

std::string caseName(const testing::TestParamInfo<Case>& info)
{
    const Case& c = info.param;
    return std::to_string(c.rate) + "_" + c.framing->name + "_" + c.family->name + (c.pace < 1 ? "" : "_userPace");
}

class FindScale : public testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        IsolateFromThisMachine();
        SetEnv("HOME", folder_.Path());
    }
    Outcome find(const std::string& device, double pace, std::vector<std::string> args, const std::string& input = "",
             double limitS = 30)
    {
        SetEnv("VELTRIS_COM1", device);
        SetEnv("VELTRIS_FIND_SCALE_PACE", std::to_string(pace));
        args.insert(args.begin(), "--find-scale");
        return runProgram(args, input, folder_.Path(), limitS);
    }
    TempDir folder_;
};

std::string said(const Outcome& r)
{
    return "status " + std::to_string(r.status) + " after " + std::to_string(r.seconds) + " s\nout: " + r.out +
           "\nerr: " + r.err;
}

} // namespace

// Each case: the rate, the framing and the way the scale sends found, in
// the words the program says them in, within 30 seconds for the one port.
TEST_P(FindScale, FindsTheRateTheFramingAndHowTheScaleSends)
{
    const Case& c = GetParam();
    std::vector<std::string> simArgs = {"--line", std::to_string(c.rate) + "-" + c.framing->name, "--format",
                                        c.family->format, "--interval",
                                        std::to_string(static_cast<int>(c.family->intervalMs * c.pace))};
    Simulator sim(simArgs);
    ASSERT_FALSE(sim.Device().empty());
    const Outcome r = find(sim.Device(), c.pace, {"--yes", "--apply"});
    const std::string expected = "COM1 \\(" + sim.Device() + "\\): " + std::to_string(c.rate) + " bit/s, " +
                                 c.framing->words + " \u2014 lines like `[^`]+ kg[ ?]*`, understood as weighings, " +
                                 c.family->how + "\n";
    EXPECT_TRUE(std::regex_search(r.out, std::regex(expected))) << said(r) << "\nexpected " << expected;
    EXPECT_EQ(r.status, 0) << said(r);
    // The settings file: port, baud rate, stop bits, data bits and parity
    // as their codes.
    const int rateCode = [&] {
        const int codes[][2] = {{1200, 4}, {2400, 5}, {4800, 6}, {9600, 7}, {19200, 9}, {115200, 13}};
        for (auto [rate, code] : codes)
            if (rate == c.rate)
                return code;
        return 0;
    }();
    const std::string name = c.framing->name;
    const std::string codes = "1\r\n" + std::to_string(rateCode) + "\r\n" + (name == "7N2" ? "3" : "1") + "\r\n" +
                              (name == "8N1" ? "4" : "3") + "\r\n" +
                              (name == "7E1" ? "3" : name == "7O1" ? "2" : "1") + "\r\n";
    EXPECT_EQ(ReadAll(folder_.File("setuprs232.txt")), codes) << said(r);
}

namespace {
// Every rate with every framing, the three ways of sending taken in turn so
// that each meets every rate and every framing; the whole product is
// find_scale_all_test's.
std::vector<Case> table()
{
    std::vector<Case> cases;
    for (size_t r = 0; r < std::size(kRates); ++r)
        for (size_t f = 0; f < std::size(kFramings); ++f) {
#ifdef VELTRIS_FIND_SCALE_ALL
            for (const Family& family : kFamilies)
                cases.push_back({kRates[r], &kFramings[f], &family, kFast});
#else
            cases.push_back({kRates[r], &kFramings[f], &kFamilies[(r + f) % std::size(kFamilies)], kFast});
#endif
        }
    return cases;
}

#ifndef VELTRIS_FIND_SCALE_ALL
// At the times a user sees, the slowest of each way of sending: the rate
// listened to last of those in the table.
std::vector<Case> atUserPace()
{
    return {{1200, &kFramings[2], &kFamilies[0], 1.0},
            {115200, &kFramings[3], &kFamilies[1], 1.0},
            {9600, &kFramings[1], &kFamilies[1], 1.0},
            {115200, &kFramings[1], &kFamilies[2], 1.0}};
}
#endif
} // namespace

INSTANTIATE_TEST_SUITE_P(Table, FindScale, testing::ValuesIn(table()), caseName);
#ifndef VELTRIS_FIND_SCALE_ALL
INSTANTIATE_TEST_SUITE_P(UserPace, FindScale, testing::ValuesIn(atUserPace()), caseName);

namespace {
class FindScaleFails : public FindScale {};
} // namespace

// Nothing on the line: the question comes before anything is sent; with no
// the scale's print key is waited for, with yes the read command goes out
// (and nothing else), and either way the sentence of silence, status 1.
class FindScaleSilence : public FindScale {};

TEST_P(FindScaleSilence, IsSaidAfterTheQuestionAndOnlyTheReadCommandIsSent)
{
    {
        const char* answer = GetParam().rate == 0 ? "n\n" : "y\n";
        Line line;
        const Outcome r = find(line.Device(), kFast, {}, answer, 60);
        EXPECT_EQ(r.status, 1) << said(r);
        EXPECT_NE(r.err.find("Send the scale its read command (SI"), std::string::npos) << said(r);
        EXPECT_NE(r.out.find("COM1 (" + line.Device() +
                             "): nothing arrived at any line setting" +
                             (answer[0] == 'y' ? ", not even an answer to the read command" : "") +
                             ": check the cable (a scale often needs a null-modem adapter), that the scale's "
                             "interface is switched on, and whether it sends only when its print key is pressed\n"),
                  std::string::npos)
            << said(r);
        const std::string sent = line.Sent();
        if (answer[0] == 'n') {
            EXPECT_EQ(sent, "") << "nothing is sent after no";
            return;
        }
        // CR LF SI CR LF with each eighth bit at each of the 13 rates.
        ASSERT_EQ(sent.size(), 13u * 4 * 6);
        for (size_t i = 0; i < sent.size(); ++i)
            EXPECT_EQ(sent[i] & 0x7F, "\r\nSI\r\n"[i % 6]) << i;
        EXPECT_EQ(r.err.find("Send the scale"), r.err.rfind("Send the scale")) << "asked once";
    }
}

// The answer no (rate 0) and yes.
INSTANTIATE_TEST_SUITE_P(Answer, FindScaleSilence,
                         testing::Values(Case{0, &kFramings[0], &kFamilies[0], kFast},
                                         Case{1, &kFramings[0], &kFamilies[0], kFast}),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.rate == 0 ? "no" : "yes"; });

// Random bytes at random moments, read at every rate: no setting makes
// text of them.
TEST_F(FindScaleFails, NoiseIsSaid)
{
    Line line;
    std::atomic<bool> done{false};
    std::thread noise([&] {
        std::mt19937 rng(12345);
        while (!done) {
            std::string bytes(std::uniform_int_distribution<int>(1, 40)(rng), '\0');
            for (char& b : bytes)
                b = static_cast<char>(rng());
            if (write(line.Master(), bytes.data(), bytes.size()) < 0) {
            }
            line.Sent();
            std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 80)(rng)));
        }
    });
    const Outcome r = find(line.Device(), kFast, {"--yes"}, "", 60);
    done = true;
    noise.join();
    EXPECT_EQ(r.status, 1) << said(r);
    EXPECT_NE(r.out.find("COM1 (" + line.Device() +
                         "): bytes arrived, but no line setting makes text of them: a source of noise or a device "
                         "other than a scale is on this line\n"),
              std::string::npos)
        << said(r);
}

// Text that no family of scale output understands: the settings are said,
// and the way on is the Weighings window's pattern. The line's bytes come as
// they are at every rate (the test writes them itself), so the first rate,
// the most common, is the one said.
TEST_F(FindScaleFails, TextNoFamilyUnderstandsPointsToThePattern)
{
    Line line;
    std::atomic<bool> done{false};
    std::thread device([&] {
        while (!done) {
            const std::string text = "TEMP 21.5 C HUM 40 %\r\n";
            if (write(line.Master(), text.data(), text.size()) < 0) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
    });
    const Outcome r = find(line.Device(), kFast, {"--apply"}, "", 60);
    done = true;
    device.join();
    EXPECT_EQ(r.status, 0) << said(r);
    EXPECT_EQ(r.out, "COM1 (" + line.Device() +
                         "): 9600 bit/s, 8 data bits, no parity, 1 stop bit \u2014 lines like `TEMP 21.5 C HUM 40 %`, "
                         "which no family of scale output known here understands: give their pattern in the "
                         "Weighings window\nWritten to setuprs232.txt: COM1, 9600 bit/s, 8 data bits, no parity, 1 stop bit\n")
        << said(r);
}

// A port another program holds is skipped with its name said; nothing else
// to search is status 1. An absent port asked for by name is said too.
TEST_F(FindScaleFails, AHeldPortIsSkippedWithItsName)
{
    Simulator sim({"--interval", "100"});
    {
        LockHolder holder(sim.Device(), true, LockHolder::Kind::Flock);
        const Outcome r = find(sim.Device(), kFast, {}, "", 20);
        EXPECT_EQ(r.status, 1) << said(r);
        EXPECT_EQ(r.out, "COM1 (" + sim.Device() + "): in use by another program, skipped\n") << said(r);
    }
    SetEnv("VELTRIS_COM1", sim.Device());
    const Outcome absent = runProgram({"--find-scale=COM2"}, "", folder_.Path(), 20);
    EXPECT_EQ(absent.status, 1) << said(absent);
    EXPECT_NE(absent.out.find("COM2 ("), std::string::npos) << said(absent);
    EXPECT_NE(absent.out.find("): no device there\n"), std::string::npos) << said(absent);
}
#endif
