// The journal of received bytes not yet saved, its recovery at the next
// start, and the log of --log: what is on disk after each thing a user does,
// after the program is killed, and when the disk says no.
#include "app/startup.h"
#include "platform/file_dialog.h"
#include "platform/signals.h"
#include "platform/textfile.h"
#include "record/receive_recording.h"
#include "scale/weighing_text.h"
#include "scale/weighings.h"
#include "program_fixture.h"
#include "pty_support.h"
#include "test_support.h"
#include "ui/glowny.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QPushButton>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <optional>

#ifdef _WIN32
#include <QAbstractEventDispatcher>
#include <windows.h>
#else
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace veltris;
using namespace testing_support;

namespace {

const std::string kWeights = "ST,GS,+  0012.34 kg\r\nST,GS,+  0012.36 kg\r\n";

namespace fs = std::filesystem;

// The program's names are UTF-8 on every system.
fs::path fsPath(const std::string& name) { return fs::path(std::u8string(name.begin(), name.end())); }

bool exists(const std::string& path) { return fs::exists(fsPath(path)); }

// The same file, whichever separators the names use.
bool samePath(const std::string& a, const std::string& b)
{
    return fsPath(a).lexically_normal() == fsPath(b).lexically_normal();
}

// The names in `folder` that end in `suffix`, sorted.
std::vector<std::string> namesIn(const std::string& folder, const std::string& suffix)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(fsPath(folder), ec), end; !ec && it != end; it.increment(ec)) {
        const std::u8string name = it->path().filename().u8string();
        const std::string n(name.begin(), name.end());
        if (n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(n);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The state folder's variable pointed at a scratch folder for as long as the
// object lives.
class ScratchState : public TempDir {
public:
#ifdef _WIN32
    static constexpr const char* kVariable = "LOCALAPPDATA";
    std::string Journals() const { return File("Veltris"); }
#else
    static constexpr const char* kVariable = "XDG_STATE_HOME";
    std::string Journals() const { return File("veltris"); }
#endif
    ScratchState()
    {
        if (const char* old = std::getenv(kVariable))
            saved_ = old;
        SetEnv(kVariable, Path());
    }
    ~ScratchState()
    {
        if (saved_.empty())
            UnsetEnv(kVariable);
        else
            SetEnv(kVariable, saved_);
    }

private:
    std::string saved_;
};

#ifndef _WIN32
// A small file system of its own that fills up; skipped where none can be
// mounted (not root, no tmpfs).
class FullDisk : public TempDir {
public:
    FullDisk() { mounted_ = ::mount("tmpfs", Path().c_str(), "tmpfs", 0, "size=64k") == 0; }
    ~FullDisk()
    {
        if (mounted_)
            ::umount2(Path().c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }

private:
    bool mounted_ = false;
};
#endif

using Told = std::vector<std::string>;
ReceiveRecorder::Report into(Told& told)
{
    return [&told](const std::string& t) { told.push_back(t); };
}

} // namespace

// ------------------------------------------------------------ the recorder

TEST(Journal, HoldsWhatIsNotSafeAndTheLogHoldsEverything)
{
    TempDir d;
    WriteAll(d.File("scale.log"), "earlier run\n");
    Told told;
    ReceiveRecorder r({d.File("state/veltris"), d.File("scale.log")}, into(told));
    const std::string journal = r.JournalPath();
    ASSERT_FALSE(journal.empty());
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(stat(d.File("state/veltris").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the state folder is the user's alone";
#endif

    r.Received(std::string("12.5\0 kg", 8)); // the transcript drops the NUL, the log keeps it
    r.Flush();
    EXPECT_EQ(ReadAll(journal), "12.5 kg");
    r.TranscriptSaved(); // as after a clear or a load
    r.Received("\r\n");
    r.Flush();
    EXPECT_EQ(ReadAll(journal), "\r\n");
    // No flush asked for: on disk within a second all the same.
    r.Received("13.0 kg\r\n");
    EXPECT_TRUE(WaitUntil([&] { return ReadAll(journal) == "\r\n13.0 kg\r\n"; }, 1000));

    // Bytes saved before the writer got to them never reach the journal,
    // whether it had written them already or not; the log still gets them.
    for (int round = 0; round < 50; ++round) {
        r.Received("saved\r\n");
        r.TranscriptSaved();
        r.Flush();
        ASSERT_EQ(ReadAll(journal), "") << "round " << round;
    }

    r.Finish();
    EXPECT_FALSE(exists(journal)) << "a normal end leaves no journal";
    std::string saved;
    for (int round = 0; round < 50; ++round)
        saved += "saved\r\n";
    EXPECT_EQ(ReadAll(d.File("scale.log")), std::string("earlier run\n12.5\0 kg\r\n13.0 kg\r\n", 31) + saved)
        << "the log is appended to, never emptied";
    Pump(50);
    EXPECT_TRUE(told.empty());
}

#ifndef _WIN32
// SIGTERM, SIGINT and SIGHUP write and flush everything the transcript had
// received, however far behind the writer is, and still end the program.
TEST(Journal, AnEndingSignalLeavesEverythingReceivedOnDisk)
{
    const std::string big(8 << 20, 'w'); // far more than the writer takes at once
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        TempDir d;
        pid_t pid = fork();
        if (pid == 0) {
            ReceiveRecorder r({d.Path(), d.File("log")}, {});
            r.FlushOnEndingSignals();
            r.Received(big);
            r.Received("end");
            ::raise(sig);
            // Going on as a program does until the signal has ended it.
            for (;;)
                ::pause();
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "signal " << sig << " still ends the program";
        auto journals = namesIn(d.Path(), ".journal");
        ASSERT_EQ(journals.size(), 1u);
        EXPECT_EQ(ReadAll(d.File(journals[0])).size(), big.size() + 3) << "signal " << sig;
        EXPECT_EQ(ReadAll(d.File("log")).size(), big.size() + 3) << "signal " << sig;
    }
}

// SIGTERM while the thread it interrupts is inside the time-zone code that
// the flush needs too (the weighings' times are written in local time): the
// hand-offs still waiting are read and written all the same, at once.
TEST(Journal, AnEndingSignalKeepsTheWeighingsWhateverTheInterruptedThreadHolds)
{
    std::string flood;
    for (int i = 0; i < 20000; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "ST,GS,+  %07.2f kg\r\n", 1 + i * 0.01);
        flood += line;
    }
    for (int round = 0; round < 4; ++round) {
        TempDir d;
        const std::string csv = d.File("weighings.csv");
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            close(ready[0]);
            ReceiveRecorder r({"", d.File("log"), csv, CsvHeader()}, {});
            r.FlushOnEndingSignals();
            WeighingList list;
            list.UseRecording(&r);
            r.Received(flood);
            list.Received(flood, {}, 0); // waits to be read: no event loop runs here
            char c = 1;
            if (::write(ready[1], &c, 1) != 1)
                _exit(3);
            for (;;)
                (void)QDateTime::currentDateTime().toString(Qt::ISODate);
        }
        close(ready[1]);
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        usleep(20 * 1000);
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "round " << round;
        const std::string records = ReadAll(csv);
        EXPECT_EQ(std::count(records.begin(), records.end(), '\n'), 20000 + 1) << "round " << round;
    }
}

// One handler runs both of its hooks: SIGTERM in the middle of a large write
// leaves what the transcript had received on disk and the old file with no
// temporary beside it, whichever was set up first.
TEST(Journal, AnEndingSignalFlushesTheJournalAndRemovesATemporaryUnderWay)
{
    for (bool recorderFirst : {true, false}) {
        TempDir d;
        WriteAll(d.File("saved.txt"), "old\r\n");
        std::optional<ReceiveRecorder> r;
        const pid_t pid = StartEndlessWrite(d.File("saved.txt"), [&] {
            if (!recorderFirst)
                InstallTemporaryFileCleanup();
            r.emplace(ReceiveRecorder::Options{d.File("state"), ""}, nullptr);
            r->FlushOnEndingSignals();
            InstallTemporaryFileCleanup();
            UseNamedTemporaryFilesOnly(true); // a temporary that would be left has a name
            r->Received("kept\r\n");
        });
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        const std::string order = recorderFirst ? "recorder first" : "file cleanup first";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << order;
        const auto journals = namesIn(d.File("state"), ".journal");
        ASSERT_EQ(journals.size(), 1u) << order;
        EXPECT_EQ(ReadAll(d.File("state/" + journals[0])), "kept\r\n") << order;
        EXPECT_EQ(ReadAll(d.File("saved.txt")), "old\r\n") << order;
        EXPECT_EQ(namesIn(d.Path(), ""), (std::vector<std::string>{"saved.txt", "state"})) << order;
    }
}
#else
// The console's ending events (Ctrl+C, Ctrl+Break, the console closed,
// logoff, shutdown) have the writer write and flush everything the
// transcript had received, however far behind it is, before the system ends
// the program: here as abruptly as it can, without a shutdown step.
TEST(Journal, AConsoleEndingLeavesEverythingReceivedOnDisk)
{
    const std::string big(8 << 20, 'w'); // far more than the writer takes at once
    // The ending program is this test run again in a process of its own,
    // told the parent's folder.
    constexpr const char* kFolder = "VELTRIS_TEST_ENDING_FOLDER";
    const char* given = std::getenv(kFolder);
    std::optional<TempDir> d;
    if (!given) {
        d.emplace();
        SetEnv(kFolder, d->Path());
    }
    const std::string folder = given ? given : d->Path();
    EXPECT_EXIT(
        {
            ReceiveRecorder r({folder, folder + "/log"}, {});
            r.FlushOnEndingSignals();
            r.Received(big);
            r.Received("end");
            RunEndingHooks(); // the console event's handler
            ::TerminateProcess(::GetCurrentProcess(), 7);
        },
        testing::ExitedWithCode(7), "");
    UnsetEnv(kFolder);
    auto journals = namesIn(folder, ".journal");
    ASSERT_EQ(journals.size(), 1u);
    EXPECT_EQ(ReadAll(folder + "/" + journals[0]).size(), big.size() + 3);
    EXPECT_EQ(ReadAll(folder + "/log").size(), big.size() + 3);
}

// The session's end (log off, shut down) reaches a windowed program as
// WM_QUERYENDSESSION and WM_ENDSESSION, after which Windows may end it at
// once: by then every byte received is on disk, and the journal stays for
// the next start.
TEST(Journal, TheSessionsEndLeavesEverythingReceivedOnDisk)
{
    ScratchState state;
    WorkFolder work;
    const std::string big(8 << 20, 's'); // far more than the writer takes at once
    for (UINT message : {WM_QUERYENDSESSION, WM_ENDSESSION}) {
        const std::string log = work.File("scale-" + std::to_string(message) + ".log");
        std::string journal;
        {
            ReceiveRecording recording(log);
            journal = recording.Recorder().JournalPath();
            EXPECT_TRUE(samePath(journal.substr(0, journal.find_last_of("/\\")), state.Journals()))
                << journal << ": in %LOCALAPPDATA%\\Veltris";
            recording.Recorder().Received(big);
            MSG msg{};
            msg.message = message;
            msg.wParam = TRUE;
            msg.lParam = ENDSESSION_LOGOFF;
            qintptr result = 0;
            QAbstractEventDispatcher::instance()->filterNativeEvent("windows_generic_MSG", &msg, &result);
            EXPECT_EQ(ReadAll(journal).size(), big.size()) << message;
            EXPECT_EQ(ReadAll(log).size(), big.size()) << message;
        } // Windows ends the program here, without its shutdown steps
        EXPECT_EQ(ReadAll(journal).size(), big.size()) << "kept for the next start";
    }
}
#endif

// ------------------------------------------------------------ recovery

TEST(Journal, TwoProgramsEachKeepTheirOwnAndOnlyOrphansAreRecovered)
{
    TempDir state, work;
    auto a = std::make_unique<ReceiveRecorder>(ReceiveRecorder::Options{state.Path(), ""}, nullptr);
    auto b = std::make_unique<ReceiveRecorder>(ReceiveRecorder::Options{state.Path(), ""}, nullptr);
    ASSERT_NE(a->JournalPath(), b->JournalPath());
    a->Received("first program\r\n");
    b->Received("second program\r\n");
    a->Flush();
    b->Flush();
    EXPECT_EQ(ReadAll(a->JournalPath()), "first program\r\n");
    EXPECT_EQ(ReadAll(b->JournalPath()), "second program\r\n");

    // While both run, a third start takes neither.
    JournalRecovery none = RecoverJournals(state.Path(), work.Path());
    EXPECT_TRUE(none.recovered.empty());
    EXPECT_TRUE(none.problems.empty());
    EXPECT_EQ(namesIn(work.Path(), ".txt").size(), 0u);

    // The first ends without a normal end (as a crash, everything flushed);
    // one more ends with nothing unsaved.
    const std::string stamp = a->JournalPath().substr(state.Path().size() + 1, 15);
    a.reset();
    { ReceiveRecorder empty({state.Path(), ""}, nullptr); }
    // A file already has the name the recovery would take: kept as it is.
    const std::string taken = work.File("veltris-recovered-" + stamp + ".txt");
    WriteAll(taken, "the user's own");

    JournalRecovery got = RecoverJournals(state.Path(), work.Path());
    ASSERT_EQ(got.recovered.size(), 1u);
    EXPECT_TRUE(got.problems.empty());
    EXPECT_TRUE(samePath(got.recovered[0].file, work.File("veltris-recovered-" + stamp + "-2.txt")))
        << got.recovered[0].file;
    EXPECT_EQ(got.recovered[0].bytes, 15u);
    EXPECT_EQ(ReadAll(got.recovered[0].file), "first program\r\n");
    EXPECT_EQ(ReadAll(taken), "the user's own");
    EXPECT_EQ(RecoveredText(got.recovered[0]), "The transcript of the last run, which ended without being saved, was "
                                                "kept in " + AsTheUserKnowsIt(got.recovered[0].file) + " (15 bytes).");
    // Left: the running program's journal alone (the empty one is removed).
    EXPECT_EQ(namesIn(state.Path(), ".journal"), std::vector<std::string>{b->JournalPath().substr(state.Path().size() + 1)});
    EXPECT_EQ(ReadAll(b->JournalPath()), "second program\r\n");
}

#ifndef _WIN32
// The box names the recovered file as the user knows it: under the home
// folder, as HOME names it or with its links resolved, as ~/...; anything
// else as it is.
TEST(Journal, TheRecoveredFileIsNamedAsTheUserKnowsIt)
{
    TempDir real;
    const std::string link = real.Path() + "-home";
    ASSERT_EQ(symlink(real.Path().c_str(), link.c_str()), 0);
    const char* old = std::getenv("HOME");
    const std::string saved = old ? old : "";
    const struct {
        const char* home;
        std::string path, shown;
    } cases[] = {
        {"/home/ann", "/home/ann/Veltris/a.txt", "~/Veltris/a.txt"},
        {"/home/ann/", "/home/ann/Veltris/a.txt", "~/Veltris/a.txt"},
        {"/home/ann", "/home/anna/a.txt", "/home/anna/a.txt"},
        {"/home/ann", "/home/ann", "/home/ann"},
        {"/", "/tmp/a.txt", "/tmp/a.txt"},
        {"home/ann", "home/ann/a.txt", "home/ann/a.txt"},
        {nullptr, "/home/ann/a.txt", "/home/ann/a.txt"},
        {link.c_str(), real.File("a.txt"), "~/a.txt"},
    };
    for (const auto& c : cases) {
        if (c.home)
            SetEnv("HOME", c.home);
        else
            UnsetEnv("HOME");
        EXPECT_EQ(AsTheUserKnowsIt(c.path), c.shown) << (c.home ? c.home : "no HOME") << " " << c.path;
    }
    SetEnv("HOME", "/home/ann");
    EXPECT_EQ(RecoveredText({"/home/ann/Veltris/veltris-recovered-20260101-120000.txt", 15}),
              "The transcript of the last run, which ended without being saved, was kept in "
              "~/Veltris/veltris-recovered-20260101-120000.txt (15 bytes).");
    if (old)
        SetEnv("HOME", saved);
    else
        UnsetEnv("HOME");
    unlink(link.c_str());
}
#endif

#ifndef _WIN32
// A journal that cannot be read, or moved into the working folder, is said
// once and left where it is, for a later start to try again; several are
// said in one box, with the folder where they stay.
TEST(Journal, AJournalThatCannotBeReadOrMovedIsLeftWhereItIs)
{
    struct Case {
        const char* name;
        mode_t journalMode, workMode;
        const char* says;
        int journals;
    } cases[] = {
        {"unreadable", 0000, 0777, "cannot be read (File access denied)", 1},
        {"three unreadable", 0000, 0777, "cannot be read (File access denied)", 3},
        {"folder not writable", 0644, 0555, "cannot be moved to ", 1},
        {"three, folder not writable", 0644, 0555, "cannot be moved to ", 3},
    };
    for (const Case& c : cases) {
        TempDir state, work;
        for (int i = 0; i < c.journals; ++i) {
            ReceiveRecorder r({state.Path(), ""}, nullptr);
            r.Received("kept\r\n");
        }
        const std::vector<std::string> names = namesIn(state.Path(), ".journal");
        ASSERT_EQ(names.size(), static_cast<size_t>(c.journals));
        const std::string journal = state.File(names.at(0));
        chmod(state.Path().c_str(), 0755);
        for (const std::string& name : names)
            chmod(state.File(name).c_str(), c.journalMode);
        chmod(work.Path().c_str(), c.workMode);
        // As a user that owns neither (as root, "nobody"; otherwise the
        // modes alone).
        int pipeFd[2];
        ASSERT_EQ(pipe(pipeFd), 0);
        const int rc = RunAsNobody([&] {
            JournalRecovery got = RecoverJournals(state.Path(), work.Path());
            std::string said = got.problems.empty() ? "" : got.problems[0];
            said = std::to_string(got.recovered.size()) + " " + std::to_string(got.problems.size()) + " " + said;
            (void)!write(pipeFd[1], said.data(), said.size());
            return 0;
        });
        close(pipeFd[1]);
        char buf[1024];
        const ssize_t n = read(pipeFd[0], buf, sizeof buf);
        close(pipeFd[0]);
        ASSERT_EQ(rc, 0) << c.name;
        const std::string said(buf, static_cast<size_t>(std::max<ssize_t>(0, n)));
        EXPECT_EQ(said.substr(0, 4), "0 1 ") << c.name << ": " << said;
        if (c.journals == 1) {
            EXPECT_NE(said.find("is in " + journal + ", but it "), std::string::npos) << said;
        } else {
            EXPECT_NE(said.find("The transcripts of 3 earlier runs that ended without being saved are in " +
                                state.Path() + " (" + names[0] + ", " + names[1] + ", " + names[2] + "), but they "),
                      std::string::npos)
                << said;
        }
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        for (const std::string& name : names)
            EXPECT_EQ(ReadAll(state.File(name)), "kept\r\n") << c.name << ": left where it is";
        EXPECT_TRUE(namesIn(work.Path(), ".txt").empty());
    }
}
#else
// A journal that cannot be moved into the working folder (here a folder
// that is gone) is said once and left where it is, for a later start to try
// again.
TEST(Journal, AJournalThatCannotBeMovedIsLeftWhereItIs)
{
    TempDir state, work;
    { ReceiveRecorder r({state.Path(), ""}, nullptr); r.Received("kept\r\n"); }
    const std::string journal = state.File(namesIn(state.Path(), ".journal").at(0));
    const std::string gone = work.File("gone");
    JournalRecovery got = RecoverJournals(state.Path(), gone);
    EXPECT_TRUE(got.recovered.empty());
    ASSERT_EQ(got.problems.size(), 1u);
    EXPECT_NE(got.problems[0].find(", but it cannot be moved to " + gone + " ("), std::string::npos) << got.problems[0];
    EXPECT_EQ(ReadAll(journal), "kept\r\n");
}
#endif

// ------------------------------------------------------------ the disk says no

TEST(Journal, NoJournalFolderIsSaidOnceAndTheLogGoesOn)
{
    TempDir d;
    WriteAll(d.File("file"), "");
    Told told;
    ReceiveRecorder r({d.File("file/veltris"), d.File("log")}, into(told));
    EXPECT_EQ(r.JournalPath(), "");
    r.Received("12.5 kg\r\n");
    r.Flush();
    Pump(50);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], "Received bytes cannot be kept on disk until they are saved: the journal in " +
                           d.File("file/veltris") + " cannot be created (Invalid filename). The program goes on "
                                                     "without it.");
    EXPECT_EQ(ReadAll(d.File("log")), "12.5 kg\r\n");
}

#ifndef _WIN32
// A full disk under the log, or under the journal: said once, that one
// stops, the other goes on with every byte.
TEST(Journal, AFullDiskIsSaidOnceAndTheOtherFileGoesOn)
{
    for (bool logOnFullDisk : {true, false}) {
        FullDisk full;
        if (!full.Mounted())
            GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
        TempDir roomy;
        const std::string log = (logOnFullDisk ? full : roomy).File("scale.log");
        const std::string state = (logOnFullDisk ? roomy : full).File("veltris");
        Told told;
        ReceiveRecorder r({state, log}, into(told));
        ASSERT_FALSE(r.JournalPath().empty());
        std::string sent;
        for (int i = 0; i < 40; ++i) { // 160 KiB through a 64 KiB disk
            const std::string chunk(4096, static_cast<char>('a' + i % 26));
            r.Received(chunk);
            sent += chunk;
            r.Flush();
        }
        Pump(50);
        ASSERT_EQ(told.size(), 1u) << "said once";
        if (logOnFullDisk) {
            EXPECT_EQ(told[0], "The log file " + log + " cannot be written (I/O error 112). Logging has stopped.");
            EXPECT_EQ(ReadAll(r.JournalPath()), sent);
            EXPECT_LT(ReadAll(log).size(), sent.size());
            EXPECT_EQ(ReadAll(log), sent.substr(0, ReadAll(log).size())) << "what was written is whole";
        } else {
            EXPECT_NE(told[0].find("the journal " + r.JournalPath() + " cannot be written (I/O error 112)"),
                      std::string::npos)
                << told[0];
            EXPECT_EQ(ReadAll(log), sent);
        }
        r.Finish();
    }
}

namespace {

// A log that is a FIFO, with its reader open and the journal beside it.
class FifoLog : public TempDir {
public:
    FifoLog()
    {
        ::mkfifo(Log().c_str(), 0600);
        reader_ = ::open(Log().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~FifoLog() { CloseReader(); }
    std::string Log() const { return File("scale.log"); }
    std::string State() const { return File("veltris"); }
    void CloseReader()
    {
        if (reader_ >= 0)
            ::close(reader_);
        reader_ = -1;
    }
    std::string Read()
    {
        std::string got;
        char buf[4096];
        for (ssize_t n; (n = ::read(reader_, buf, sizeof buf)) > 0;)
            got.append(buf, static_cast<size_t>(n));
        return got;
    }

private:
    int reader_ = -1;
};

// Runs `work` and fails the whole run if it has not ended within `seconds`:
// a writer held for good by the log would otherwise hang the suite.
template <class Work> void endsWithin(int seconds, Work work)
{
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread watch([&] {
        std::unique_lock<std::mutex> lock(m);
        if (!cv.wait_for(lock, std::chrono::seconds(seconds), [&] { return done; })) {
            ADD_FAILURE() << "still waiting after " << seconds << " s";
            std::fprintf(stderr, "held for good: the test ends here\n");
            std::_Exit(1);
        }
    });
    work();
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    cv.notify_all();
    watch.join();
}

} // namespace

// `--log /dev/stdout | tee …` whose reader goes away: the log stops with one
// message, as on a full disk; the program and the journal go on.
TEST(Journal, ALogWhoseReaderGoesAwayStopsWithOneMessage)
{
    FifoLog d;
    Told told;
    ReceiveRecorder r({d.State(), d.Log()}, into(told));
    r.Received("12.5 kg\r\n");
    r.Flush();
    EXPECT_EQ(d.Read(), "12.5 kg\r\n");
    d.CloseReader();
    for (int i = 0; i < 3; ++i) {
        r.Received("13.0 kg\r\n");
        r.Flush();
    }
    Pump(50);
    EXPECT_EQ(told, Told{"The log file " + d.Log() + " cannot be written (I/O error 232). Logging has stopped."});
    EXPECT_EQ(ReadAll(r.JournalPath()), "12.5 kg\r\n13.0 kg\r\n13.0 kg\r\n13.0 kg\r\n");
    r.Finish();
}

// A log whose reader pauses (`| less`): the journal keeps every byte on
// time, a log far behind is given up with one message, and the end never
// waits for the reader.
TEST(Journal, ALogWhoseReaderPausesNeverHoldsTheJournalOrTheEnd)
{
    FifoLog d;
    Told told;
    std::unique_ptr<ReceiveRecorder> r;
    endsWithin(20, [&] {
        r = std::make_unique<ReceiveRecorder>(ReceiveRecorder::Options{d.State(), d.Log()}, into(told));
        const std::string chunk(1 << 20, 'w'); // the pipe takes 64 KiB
        r->Received(chunk);
        r->Flush();
        EXPECT_EQ(ReadAll(r->JournalPath()), chunk) << "the journal is written while the log waits";
        Pump(50);
        EXPECT_TRUE(told.empty());
        r->Finish();
    });
    EXPECT_FALSE(exists(r->JournalPath())) << "a normal end";

    Told behind;
    endsWithin(60, [&] {
        ReceiveRecorder big({d.State(), d.Log()}, into(behind));
        const std::string chunk(4 << 20, 'x');
        for (int i = 0; i < 20; ++i) // 80 MiB, never read
            big.Received(chunk);
        big.Flush();
        Pump(50);
        EXPECT_EQ(ReadAll(big.JournalPath()).size(), 20 * chunk.size());
        big.Finish();
    });
    EXPECT_EQ(behind, Told{"The log file " + d.Log() +
                           " cannot be written: it has fallen 64 MiB behind the bytes received (its reader does "
                           "not take them). Logging has stopped."});
}

// --csv into a FIFO whose reader is slower than a burst: the writer falls
// behind and catches up, every record whole; a reader that stops for good is
// given up with one message, and what it did take ends with a whole record.
TEST(Journal, AWeighingsPipeWhoseReaderIsSlowGetsEveryRecordWhole)
{
    FifoLog d; // its FIFO as the weighings file
    Told told;
    std::string sent = "head\r\n";
    endsWithin(30, [&] {
        ReceiveRecorder r({"", "", d.Log(), "head\r\n"}, into(told));
        for (int i = 0; i < 20000; ++i) { // 1 MiB, the pipe takes 64 KiB
            const std::string record = "2027-01-04T10:00:00.000+00:00," + std::to_string(i) + ",kg,gross,\"x\"\r\n";
            r.Weighed(record);
            sent += record;
        }
        std::string got;
        while (got.size() < sent.size()) {
            usleep(20 * 1000); // slower than the burst
            got += d.Read();
        }
        EXPECT_EQ(got, sent);
        r.Finish();
    });
    Pump(50);
    EXPECT_TRUE(told.empty()) << told[0];

    Told behind;
    endsWithin(60, [&] {
        ReceiveRecorder r({"", "", d.Log(), ""}, into(behind));
        const std::string record = std::string(998, 'w') + "\r\n";
        for (int i = 0; i < 70000; ++i) // 70 MB, never read
            r.Weighed(record);
        r.Flush();
        Pump(50);
        const std::string got = d.Read();
        EXPECT_EQ(got.size() % record.size(), 0u) << "whole records only";
        r.Finish();
    });
    EXPECT_EQ(behind, Told{"The weighings file " + d.Log() +
                           " cannot be written: it has fallen 64 MiB behind the weighings made (its reader does "
                           "not take them). Weighings are no longer written to it."});
}
#endif

// The weighings file: the header when the file is new, each record after
// it, an earlier run's records kept; a full disk under it said once, the
// log going on.
TEST(Journal, TheWeighingsFileIsAppendedToUnderOneHeader)
{
    TempDir d;
    const std::string csv = d.File("w.csv");
    for (const char* record : {"1\r\n", "2\r\n"}) {
        ReceiveRecorder r({"", "", csv, "head\r\n"}, nullptr);
        r.Weighed(record);
        r.Flush();
        r.Finish();
    }
    EXPECT_EQ(ReadAll(csv), "head\r\n1\r\n2\r\n");
#ifndef _WIN32
    FullDisk full;
    if (!full.Mounted())
        GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
    const std::string onFull = full.File("w.csv");
    Told told;
    ReceiveRecorder r({"", d.File("scale.log"), onFull, "head\r\n"}, into(told));
    std::string sent;
    for (int i = 0; i < 40; ++i) { // 160 KiB through a 64 KiB disk
        const std::string record = std::string(4094, static_cast<char>('a' + i % 26)) + "\r\n";
        r.Weighed(record);
        r.Received(record);
        sent += record;
        r.Flush();
    }
    Pump(50);
    ASSERT_EQ(told.size(), 1u) << "said once";
    EXPECT_EQ(told[0], "The weighings file " + onFull +
                           " cannot be written (I/O error 112). Weighings are no longer written to it.");
    EXPECT_EQ(ReadAll(d.File("scale.log")), sent);
    const std::string kept = ReadAll(onFull);
    EXPECT_EQ(kept, ("head\r\n" + sent).substr(0, kept.size())) << "what was written is whole";
    EXPECT_EQ(kept.substr(kept.size() - 2), "\r\n") << "the last record is whole, not torn";
    r.Finish();
#endif
}

// A large hand-off waits to be read for weighings when the program is told
// to end (an ending signal's or a console event's handler; on Windows the
// session's end too): its weighings are in the file, after those already
// made, and the list's own reading of it later writes none of them twice.
TEST(Journal, WeighingsStillWaitingToBeReadReachTheFileAtTheEnd)
{
    std::vector<std::string> endings = {"ending hooks"};
#ifdef _WIN32
    endings.push_back("session end");
#endif
    for (const std::string& ending : endings) {
        ScratchState state;
        TempDir d;
        const std::string csv = d.File("w.csv");
        ReceiveRecording recording("", csv);
        ReceiveRecorder& r = recording.Recorder();
        WeighingList list;
        list.UseRecording(&r);
        std::string lines;
        for (int i = 0; i < 3000; ++i)
            lines += "ST,GS,+  " + std::to_string(1000 + i) + ".00 kg\r\n";
        ASSERT_GT(lines.size(), WeighingList::kReadAtOnce);
        list.Received("ST,GS,+  0001.00 kg\r\n", {}, 1); // read at once
        list.Received(lines, {}, 1);                       // waits
        if (ending == "ending hooks") {
            RunEndingHooks();
        } else {
#ifdef _WIN32
            MSG msg{};
            msg.message = WM_QUERYENDSESSION;
            msg.lParam = ENDSESSION_LOGOFF;
            qintptr result = 0;
            QAbstractEventDispatcher::instance()->filterNativeEvent("windows_generic_MSG", &msg, &result);
#endif
        }
        const std::string atEnd = ReadAll(csv);
        EXPECT_EQ(std::count(atEnd.begin(), atEnd.end(), '\n'), 1 + 1 + 3000) << ending << ": the header and all";
        EXPECT_NE(atEnd.find("ST,GS,+  3999.00 kg"), std::string::npos) << ending;
        list.Settle();
        list.Received("ST,GS,+  0002.00 kg\r\n", {}, 1);
        r.Flush();
        const std::string later = ReadAll(csv);
        EXPECT_EQ(later.substr(0, atEnd.size()), atEnd) << ending;
        EXPECT_EQ(std::count(later.begin(), later.end(), '\n'), 1 + 1 + 3000 + 1) << ending << ": none twice";
        EXPECT_EQ(list.Items().size(), 1u + 3000 + 1) << ending;
        list.UseRecording(nullptr);
        recording.Finish();
    }
}

// The same hand-off's weighings get the IDs and checks the list would give
// them, and its readings reach the readings file, once each.
TEST(Journal, WaitingWeighingsAtTheEndKeepTheirIdsAndTheirReadings)
{
    ScratchState state;
    TempDir d;
    const std::string csv = d.File("w.csv"), readings = d.File("r.csv");
    ReceiveRecording recording("", csv, readings);
    ReceiveRecorder& r = recording.Recorder();
    WeighingList list;
    list.UseRecording(&r);
    list.UseReadings(recording.Readings());
    list.SetNextId("S-1");
    list.Checks.enabled = true;
    list.Checks.limits["kg"] = *CheckLimits::Parse("1500", "10", "10", false);
    std::string lines;
    for (int i = 0; i < 3000; ++i)
        lines += "ST,GS,+  " + std::to_string(1000 + i) + ".00 kg\r\n";
    ASSERT_GT(lines.size(), WeighingList::kReadAtOnce);
    list.Received("ST,GS,+  0001.00 kg\r\n", {}, 1); // read at once: S-1
    list.Received(lines, {}, 1);                       // waits
    RunEndingHooks();
    const std::string atEnd = ReadAll(csv);
    EXPECT_NE(atEnd.find("\"ST,GS,+  1000.00 kg\",S-2,under,"), std::string::npos);
    EXPECT_NE(atEnd.find("\"ST,GS,+  1500.00 kg\",S-502,OK,"), std::string::npos);
    EXPECT_NE(atEnd.find("\"ST,GS,+  3999.00 kg\",S-3001,over,"), std::string::npos);
    const std::string readingsAtEnd = ReadAll(readings);
    EXPECT_EQ(readingsAtEnd.rfind(ReadingsCsvHeader(), 0), 0u);
    EXPECT_EQ(std::count(readingsAtEnd.begin(), readingsAtEnd.end(), '\n'), 1 + 1 + 3000);
    list.Settle();
    r.Flush();
    EXPECT_EQ(ReadAll(csv), atEnd) << "none twice";
    EXPECT_EQ(ReadAll(readings), readingsAtEnd) << "none twice";
    EXPECT_EQ(list.Items().back().id, "S-3001") << "the list gave the same IDs";
    EXPECT_EQ(list.NextId(), "S-3002");
    list.UseReadings(nullptr);
    list.UseRecording(nullptr);
    recording.Finish();
}

// A file whose last record was cut off (an earlier run on a full disk, a
// program killed in a write) gets a line end before this run's first record.
TEST(Journal, AWeighingsFileCutOffGetsALineEndBeforeTheNextRecord)
{
    TempDir d;
    const std::string csv = d.File("w.csv");
    WriteAll(csv, "head\r\n1\r\n2");
    ReceiveRecorder r({"", "", csv, "head\r\n"}, nullptr);
    r.Weighed("3\r\n");
    r.Flush();
    r.Finish();
    EXPECT_EQ(ReadAll(csv), "head\r\n1\r\n2\r\n3\r\n");
}

// Two programs with one new weighings file: the header is written once, by
// whichever appends first, and each record stays whole.
TEST(Journal, TwoRecordersOfOneNewWeighingsFileWriteTheHeaderOnce)
{
    TempDir d;
    const std::string csv = d.File("w.csv");
    ReceiveRecorder a({"", "", csv, "head\r\n"}, nullptr);
    ReceiveRecorder b({"", "", csv, "head\r\n"}, nullptr);
    ASSERT_TRUE(a.KeepsWeighings() && b.KeepsWeighings()) << "both may open it";
    a.Weighed("a1\r\n");
    a.Flush();
    b.Weighed("b1\r\n");
    b.Flush();
    a.Weighed("a2\r\n");
    a.Flush();
    a.Finish();
    b.Finish();
    EXPECT_EQ(ReadAll(csv), "head\r\na1\r\nb1\r\na2\r\n");
}

// The weighings file or the log removed, or replaced by a copy renamed over
// it (as a spreadsheet saves): noticed, said once for each, and the records
// go on at the name, appended to the file now there.
TEST(Journal, AFileReplacedOrRemovedWhileRecordingGoesOnAtItsName)
{
    TempDir d;
    const std::string csv = d.File("w.csv"), log = d.File("scale.log");
    Told told;
    ReceiveRecorder r({"", log, csv, "head\r\n"}, into(told));
    r.Weighed("1\r\n");
    r.Received("one\r\n");
    r.Flush();
    WriteAll(d.File("copy.csv"), "head\r\n1\r\nedited\r\n");
    fs::rename(fsPath(d.File("copy.csv")), fsPath(csv));
    fs::remove(fsPath(log));
    r.Weighed("2\r\n");
    r.Received("two\r\n");
    r.Flush();
    EXPECT_EQ(ReadAll(csv), "head\r\n1\r\nedited\r\n2\r\n");
    EXPECT_EQ(ReadAll(log), "two\r\n");
    fs::remove(fsPath(csv));
    r.Weighed("3\r\n");
    r.Flush();
    EXPECT_EQ(ReadAll(csv), "head\r\n3\r\n") << "a new file starts with the header";
    r.Finish();
    Pump(50);
    std::sort(told.begin(), told.end()); // two writers: either may say it first
    EXPECT_EQ(told, (Told{"The log file " + log +
                              " was removed or replaced while the program ran: logging goes on at that name, "
                              "appended to the file now there.",
                          "The weighings file " + csv +
                              " was removed or replaced while the program ran: the weighings go on at that name, "
                              "appended to the file now there."}));
}

// ------------------------------------------------------------ the program

namespace {

class RecordingTest : public ProgramTest {
protected:
    // Waits until the scale's bytes are in the transcript.
    void receive(const std::string& bytes)
    {
        const std::string before = Form()->Memo1->Text();
        pty.Send(bytes);
        ASSERT_TRUE(WaitUntil([&] { return Form()->Memo1->Text() == before + bytes; }));
    }
    TForm2* Form() { return form ? form.get() : Form2; }
    // The files the recovery made in the working folder.
    std::vector<std::string> recovered()
    {
        std::vector<std::string> out;
        for (const std::string& n : namesIn(dir.Path(), ".txt"))
            if (n.rfind("veltris-recovered-", 0) == 0)
                out.push_back(n);
        return out;
    }

    ScratchState state;
};

#ifndef _WIN32
// The real program, in the scratch folder, on the test's pseudo-terminal.
pid_t startProgram(const std::string& home, const std::string& device, std::vector<std::string> args = {})
{
    pid_t pid = fork();
    if (pid == 0) {
        setenv("HOME", home.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        args.insert(args.begin(), "veltris");
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(VELTRIS_PROGRAM, argv.data());
        _exit(127);
    }
    // Running once it holds the serial device open.
    char want[PATH_MAX];
    const std::string dev = realpath(device.c_str(), want) ? want : device;
    for (int i = 0; i < 100; ++i) {
        const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
        for (const std::string& fd : namesIn(fds, "")) {
            char target[PATH_MAX] = {};
            if (readlink((fds + "/" + fd).c_str(), target, sizeof target - 1) > 0 && dev == target) {
                usleep(300 * 1000); // its event thread running
                return pid;
            }
        }
        usleep(50 * 1000);
    }
    return pid;
}
#endif

} // namespace

#ifndef _WIN32
// Killed, or ended by SIGTERM: the next start in the same folder finds
// exactly the bytes received in a file of its own, and says so once the main
// window is up, after any start-up error.
TEST_F(RecordingTest, AKilledRunIsRecoveredAtTheNextStart)
{
    for (auto [sig, withSettings] : {std::pair{SIGKILL, true}, std::pair{SIGTERM, false}}) {
        WriteSettings();
        pid_t pid = startProgram(state.Path(), pty.DevicePath());
        pty.Send(kWeights);
        ASSERT_TRUE(WaitUntil(
            [&] {
                auto j = namesIn(state.Journals(), ".journal");
                return j.size() == 1 && ReadAll(state.Journals() + "/" + j[0]) == kWeights;
            },
            1500))
            << "on disk within a second";
        const std::string stamp = namesIn(state.Journals(), ".journal")[0].substr(0, 15);
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig);

        if (!withSettings)
            unlink(dir.File("setuprs232.txt").c_str());
        boxes.clear();
        bool mainWindowUp = false;
        onBox = [&] { mainWindowUp = Form2 && Form2->isVisible() && Form2->LayoutRuns() >= 1; };
        ReceiveRecording recording("");
        StartWholeProgram(withSettings);
        ReportOnceMainWindowLaidOut(recording);
        ASSERT_TRUE(WaitUntil([&] { return boxes.size() == (withSettings ? 1u : 2u); }, 6000));
        const std::string file = dir.File("veltris-recovered-" + stamp + ".txt");
        EXPECT_EQ(ReadAll(file), kWeights);
        const std::string says = RecoveredText({file, kWeights.size()});
        const std::vector<std::string> expected =
            withSettings ? std::vector<std::string>{says} : std::vector<std::string>{"File not found.", says};
        EXPECT_EQ(Texts(), expected);
        EXPECT_TRUE(mainWindowUp) << "the box comes once the main window is shown and laid out";
        EXPECT_EQ(Form2->Memo1->Text().find("kg"), std::string::npos) << "the new run's transcript is its own";
        Pump(200);
        EXPECT_EQ(boxes.size(), withSettings ? 1u : 2u) << "one box";

        recording.Finish();
        FinishProgram();
        unlink(file.c_str());
    }
}
#endif

#ifndef _WIN32
// SIGTERM, SIGINT or SIGHUP in the middle of a flood, while large hand-offs
// still wait to be read for weighings: every weighing whose line the
// program received (its log has the line) is in the weighings file, as
// after Quit.
TEST_F(RecordingTest, AnEndingSignalMidFloodKeepsEveryWeighingReceived)
{
    std::string flood;
    for (int i = 0; i < 60000; ++i) { // each line another weight: a weighing each
        char line[64];
        std::snprintf(line, sizeof line, "ST,GS,+  %07.2f kg\r\n", 1 + i * 0.01);
        flood += line;
    }
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        WriteSettings();
        const std::string log = dir.File("flood.log"), csv = dir.File("flood.csv");
        unlink(log.c_str());
        unlink(csv.c_str());
        const pid_t pid = startProgram(state.Path(), pty.DevicePath(), {"--log", log, "--csv", csv});
        pty.Send(flood);
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig;
        const std::string got = ReadAll(log);
        size_t lines = 0;
        for (size_t at = got.find("\r\n"); at != std::string::npos; at = got.find("\r\n", at + 2))
            ++lines;
        const std::string records = ReadAll(csv);
        // Each record's line, in order: the flood's first lines, none left
        // out and none twice (the signal may land on another thread than
        // the one reading, which may then make a weighing or two more).
        std::vector<std::string> weighed;
        for (size_t at = records.find("\r\n") + 2; at < records.size();) {
            const size_t end = records.find("\r\n", at);
            ASSERT_NE(end, std::string::npos) << "the last record is whole";
            // The quoted line, the ID, check and correction columns after it.
            const size_t open = records.find('"', at);
            const size_t close = records.find('"', open + 1);
            weighed.push_back(records.substr(open + 1, close - open - 1));
            at = end + 2;
        }
        EXPECT_GT(lines, 1000u) << sig;
        EXPECT_GE(weighed.size(), lines) << "signal " << sig;
        for (size_t i = 0; i < weighed.size(); ++i)
            ASSERT_EQ(weighed[i] + "\r\n", flood.substr(i * weighed[i].size() + i * 2, weighed[i].size() + 2))
                << "record " << i << ", signal " << sig;
    }
}
#endif

// Saved, cleared, replaced by a loaded file, or the program quit normally:
// a kill right after leaves nothing to recover.
TEST_F(RecordingTest, NothingIsRecoveredAfterSaveClearOpenOrQuit)
{
    WriteAll(dir.File("loaded.txt"), "loaded\r\n");
    for (std::string action : {"save", "clear", "open", "quit"}) {
        CreateMainWindow();
        {
            ReceiveRecording recording("");
            form->UseRecording(&recording.Recorder());
            receive(kWeights);
            user.ChooseFiles([&](const TFileDialog&) -> std::optional<std::string> {
                return dir.File(action == "save" ? "saved.txt" : "loaded.txt");
            });
            if (action == "save")
                form->Zapisz1Click(nullptr);
            else if (action == "clear")
                form->Button4Click(form->Button4);
            else if (action == "open")
                form->Otwrz1Click(nullptr);
            else {
                form->Koniec1Click(nullptr);
                recording.Finish();
            }
            // Gone without a normal end (save, clear, open): as a kill, with
            // whatever the writer had done.
            form->UseRecording(nullptr);
        }
        form.reset();
        TApplication::Instance().ResetTerminated();
        ReceiveRecording next("");
        EXPECT_EQ(recovered(), std::vector<std::string>{}) << action;
        EXPECT_EQ(namesIn(state.Journals(), ".journal").size(), 1u) << action << ": the new run's alone";
        next.Finish();
    }
    EXPECT_EQ(ReadAll(dir.File("saved.txt")), "\r\n" + kWeights + "\r\n") << "the transcript starts as a line break";
}

// --log keeps every byte received, across Clear, Open and Save, and the
// journal only what came after the last of them.
TEST_F(RecordingTest, TheLogKeepsEverythingAcrossClearOpenAndSave)
{
    WriteAll(dir.File("scale.log"), "before\r\n");
    WriteAll(dir.File("loaded.txt"), "loaded\r\n");
    CreateMainWindow();
    ReceiveRecording recording(dir.File("scale.log"));
    form->UseRecording(&recording.Recorder());
    user.ChooseFiles([&](const TFileDialog& d) -> std::optional<std::string> {
        return dir.File(d.GetKind() == TFileDialog::Kind::Open ? "loaded.txt" : "saved.txt");
    });
    receive("A 1.0 kg\r\n");
    form->Button4Click(form->Button4);
    receive("B 2.0 kg\r\n");
    form->Otwrz1Click(nullptr);
    receive("C 3.0 kg\r\n");
    form->Zapisz1Click(nullptr);
    receive("D 4.0 kg\r\n");
    recording.Recorder().Flush();
    EXPECT_EQ(ReadAll(dir.File("saved.txt")), "loaded\r\nC 3.0 kg\r\n\r\n");
    EXPECT_EQ(ReadAll(recording.Recorder().JournalPath()), "D 4.0 kg\r\n");
    form->UseRecording(nullptr);
    recording.Finish();
    EXPECT_EQ(ReadAll(dir.File("scale.log")), "before\r\nA 1.0 kg\r\nB 2.0 kg\r\nC 3.0 kg\r\nD 4.0 kg\r\n");
    EXPECT_TRUE(boxes.empty());
}
