#include "platform/journal.h"

#include "platform/errors.h"
#include "platform/syserror.h"
#include "platform/xdg.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltris {

namespace {

constexpr const char* kSuffix = ".journal";
// A journal being made: not yet locked, so never taken for an orphan.
constexpr const char* kNewSuffix = ".journal-new";
// Written bytes reach the disk within this time.
constexpr auto kSyncAfter = std::chrono::milliseconds(500);
// After writing, the writer gathers what comes for this long before it
// writes again: a few writes a second instead of one per hand-off.
constexpr auto kRest = std::chrono::milliseconds(100);
// While the writer rests, this much gathered wakes it all the same: in a
// flood the bytes go out in pieces that stay in the processor's cache
// instead of piling up for the whole rest.
constexpr size_t kWakeAt = size_t(256) << 10;
// How far the writer may fall behind before the recorder gives up.
constexpr size_t kMostBehind = size_t(256) << 20;
// How long an ending signal waits for the writer to flush.
constexpr int kSignalWaitMs = 5000;

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::string errorText(int err) { return EInOutError(WinErrorFromErrno(err)).Message(); }

bool endsWith(const std::string& s, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Makes `folder` and the folders on its way, private to the user as state
// folders are; 0 or the errno.
int makeFolders(const std::string& folder)
{
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/')
            continue;
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

int writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

// A flush that the file cannot take (a pipe, a terminal) is no failure.
int syncData(int fd)
{
    if (::fdatasync(fd) == 0 || errno == EINVAL || errno == EROFS)
        return 0;
    return errno;
}

void poke(int fd)
{
    const uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// The journal's start as its name gives it, local time.
std::string startStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm {};
    localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

bool isStamp(const std::string& s)
{
    if (s.size() < 15 || s[8] != '-')
        return false;
    for (size_t i = 0; i < 15; ++i)
        if (i != 8 && (s[i] < '0' || s[i] > '9'))
            return false;
    return true;
}

// The mode a file the user makes gets: 0666 less the umask (read without
// changing it, so no other thread sees a umask of the moment).
mode_t newFileMode()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(0666 & ~std::strtoul(line.c_str() + 6, nullptr, 8));
    return 0644;
}

// The receive path's bytes reach the journal under a lock that an ending
// signal's handler must not find held by the thread it interrupted (the
// writer could not take the bytes while it is held): a signal that comes
// then is held back and raised again as the lock is let go. This costs no
// system call per hand-off, as blocking the signals around the lock would.
thread_local volatile sig_atomic_t tHoldingLock = 0;
std::atomic<int> gHeldBackSignal{0};

class EndingSignalsHeld {
public:
    EndingSignalsHeld()
    {
        tHoldingLock = 1;
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    // Runs after the lock is let go (declared before it).
    ~EndingSignalsHeld()
    {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        tHoldingLock = 0;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (const int sig = gHeldBackSignal.exchange(0))
            ::raise(sig);
    }
};

std::atomic<ReceiveRecorder*> gActive{nullptr};
// Set by an ending signal for the active recorder's writer.
std::atomic<bool> gSignalFlush{false};
std::atomic<bool> gSignalFlushing{false};
struct sigaction gPrevious[3];

void onEndingSignal(int sig, siginfo_t* info, void* context)
{
    if (tHoldingLock) {
        gHeldBackSignal.store(sig);
        return;
    }
    const int saved = errno;
    FlushForEndingSignal();
    for (size_t i = 0; i < 3; ++i) {
        if (kEndingSignals[i] != sig)
            continue;
        // The handler that was there (removing a temporary file under way)
        // ends the program itself.
        const struct sigaction& prev = gPrevious[i];
        if (prev.sa_flags & SA_SIGINFO) {
            prev.sa_sigaction(sig, info, context);
        } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
            prev.sa_handler(sig);
        } else {
            ::signal(sig, SIG_DFL);
            ::raise(sig);
        }
    }
    errno = saved;
}

} // namespace

// Asks the active recorder's writer to write and flush everything handed to
// it, and waits for it a while. Only async-signal-safe calls.
void FlushForEndingSignal()
{
    ReceiveRecorder* r = gActive.load();
    if (!r)
        return;
    if (gSignalFlushing.exchange(true)) {
        // Another thread is flushing for a signal of its own: give it time.
        ::poll(nullptr, 0, kSignalWaitMs);
        return;
    }
    gSignalFlush.store(true);
    poke(r->wakeFd_);
    pollfd p{r->signalAckFd_, POLLIN, 0};
    while (::poll(&p, 1, kSignalWaitMs) < 0 && errno == EINTR) {
    }
}

std::string StateFolder()
{
    const std::string folder = XdgFolder("XDG_STATE_HOME", ".local/state");
    return folder.empty() ? folder : folder + "/veltris";
}

// ------------------------------------------------------------ the recorder

ReceiveRecorder::ReceiveRecorder(const Options& options, Report report)
    : logPath_(options.logPath), report_(std::move(report)), context_(std::make_unique<QObject>())
{
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    signalAckFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    if (!options.journalFolder.empty()) {
        int err = makeFolders(options.journalFolder);
        if (err == 0) {
            // Made under a name no recovery looks at, locked, and only then
            // given its journal name: a starting program never takes a
            // journal that is just being made for an orphan.
            static std::atomic<unsigned> counter{0};
            const std::string base = options.journalFolder + "/" + startStamp() + "-" + std::to_string(getpid()) +
                                     "-" + std::to_string(counter++);
            const std::string fresh = base + kNewSuffix;
            int fd = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
            if (fd < 0) {
                err = errno;
            } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::rename(fresh.c_str(), (base + kSuffix).c_str()) != 0) {
                err = errno;
                ::unlink(fresh.c_str());
                ::close(fd);
            } else {
                journalFd_ = fd;
                journalPath_ = base + kSuffix;
            }
        }
        if (err != 0)
            this->report("Received bytes cannot be kept on disk until they are saved: the journal in " +
                         options.journalFolder + " cannot be created (" + errorText(err) +
                         "). The program goes on without it.");
    }
    if (!logPath_.empty()) {
        // Without blocking: a FIFO with no reader must not hang the start.
        int fd = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
        if (fd < 0) {
            this->report("The log file " + logPath_ + " cannot be opened (" + errorText(errno) +
                         "). The program goes on without it.");
        } else {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            logFd_ = fd;
        }
    }

    // The writer never takes an ending signal: the handler waits for it.
    sigset_t set, old;
    sigemptyset(&set);
    for (int sig : kEndingSignals)
        sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old);
    writer_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "veltris-journal");
        run();
    });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

ReceiveRecorder::~ReceiveRecorder()
{
    if (gActive.load() == this)
        SetActiveRecorder(nullptr);
    if (writer_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        poke(wakeFd_);
        writer_.join();
    }
    for (int fd : {journalFd_, logFd_, wakeFd_, signalAckFd_})
        if (fd >= 0)
            ::close(fd);
}

void ReceiveRecorder::Received(std::string_view bytes)
{
    if (bytes.empty())
        return;
    bool wake = false;
    {
        EndingSignalsHeld held;
        std::lock_guard<std::mutex> lock(mutex_);
        if (overflowed_ || stop_)
            return;
        if (pending_.size() + bytes.size() > kMostBehind) {
            overflowed_ = true;
            std::string().swap(pending_);
            wake = true;
        } else {
            // The writer is woken when there is something new for it; while
            // it has not taken the last bytes, it is awake already.
            const size_t had = pending_.size();
            wake = (had == 0 && !resting_) || (had < kWakeAt && had + bytes.size() >= kWakeAt);
            pending_.append(bytes);
        }
    }
    if (wake)
        poke(wakeFd_);
}

void ReceiveRecorder::TranscriptSafe()
{
    {
        EndingSignalsHeld held;
        std::lock_guard<std::mutex> lock(mutex_);
        // Bytes not yet written belong to the journal no more; the log
        // still wants them.
        emptyJournal_ = true;
        journalSkip_ = pending_.size();
    }
    poke(wakeFd_);
}

void ReceiveRecorder::Flush()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (stop_)
        return;
    const uint64_t want = ++flushWanted_;
    poke(wakeFd_);
    flushed_.wait(lock, [&] { return flushDone_ >= want; });
}

void ReceiveRecorder::Finish()
{
    if (gActive.load() == this)
        SetActiveRecorder(nullptr);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        finished_ = true;
    }
    poke(wakeFd_);
    if (writer_.joinable())
        writer_.join();
    if (journalFd_ >= 0) {
        ::unlink(journalPath_.c_str());
        ::close(journalFd_);
        journalFd_ = -1;
    }
    if (logFd_ >= 0) {
        ::close(logFd_);
        logFd_ = -1;
    }
}

void ReceiveRecorder::report(const std::string& text)
{
    if (!report_)
        return;
    // Told on the thread that made the recorder, from its event loop.
    QMetaObject::invokeMethod(context_.get(), [fn = report_, text] { fn(text); }, Qt::QueuedConnection);
}

void ReceiveRecorder::failJournal(const std::string& what, int err)
{
    report("Received bytes can no longer be kept on disk until they are saved: the journal " + journalPath_ +
           " cannot be " + what + " (" + errorText(err) + "). The program goes on without it.");
    // The file stays, locked, with what it holds, and is still emptied when
    // the transcript is safe; nothing more is written to it.
    journalWritable_ = false;
}

void ReceiveRecorder::failLog(const std::string& what, int err)
{
    report("The log file " + logPath_ + " cannot be " + what + " (" + errorText(err) + "). Logging has stopped.");
    ::close(logFd_);
    logFd_ = -1;
    logDirty_ = false;
}

void ReceiveRecorder::writeOut(std::string_view batch, size_t journalSkip)
{
    if (batch.empty())
        return;
    if (journalFd_ >= 0 && journalWritable_ && journalSkip < batch.size()) {
        std::string kept;
        std::string_view journal = batch.substr(journalSkip);
        if (journal.find('\0') != std::string_view::npos) {
            kept.reserve(batch.size());
            for (char c : journal)
                if (c != '\0')
                    kept += c;
            journal = kept;
        }
        if (int err = writeAll(journalFd_, journal.data(), journal.size()))
            failJournal("written", err);
        else
            journalDirty_ = true;
    }
    if (logFd_ >= 0) {
        if (int err = writeAll(logFd_, batch.data(), batch.size()))
            failLog("written", err);
        else
            logDirty_ = true;
    }
}

void ReceiveRecorder::sync()
{
    if (journalDirty_ && journalFd_ >= 0)
        if (int err = syncData(journalFd_); err && journalWritable_)
            failJournal("written", err);
    journalDirty_ = false;
    if (logDirty_ && logFd_ >= 0)
        if (int err = syncData(logFd_))
            failLog("written", err);
    logDirty_ = false;
}

void ReceiveRecorder::run()
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point syncDue;
    Clock::time_point restUntil;
    bool resting = false;
    std::string batch;
    bool overflowTold = false;
    for (;;) {
        int timeout = -1;
        if (journalDirty_ || logDirty_)
            timeout = static_cast<int>(std::max<int64_t>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(syncDue - Clock::now()).count() + 1));
        if (resting) {
            const int rest = static_cast<int>(std::max<int64_t>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(restUntil - Clock::now()).count() + 1));
            timeout = timeout < 0 ? rest : std::min(timeout, rest);
        }
        pollfd p{wakeFd_, POLLIN, 0};
        if (::poll(&p, 1, timeout) > 0) {
            uint64_t count;
            while (::read(wakeFd_, &count, sizeof count) < 0 && errno == EINTR) {
            }
        }
        // Taken before the bytes: whatever the receive path had handed over
        // when the signal came is in this batch.
        const bool signalled = gActive.load() == this && gSignalFlush.exchange(false);
        bool emptyJournal, stop, overflowed;
        size_t journalSkip;
        uint64_t flushWant;
        batch.clear();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            batch.swap(pending_);
            // Bytes taken: rest a moment, and take what has come then
            // without being woken. Nothing taken: the next bytes wake it.
            resting_ = !batch.empty() && !stop_;
            resting = resting_;
            emptyJournal = emptyJournal_;
            emptyJournal_ = false;
            journalSkip = journalSkip_;
            journalSkip_ = 0;
            stop = stop_;
            overflowed = overflowed_;
            flushWant = flushWanted_;
        }
        if (overflowed && !overflowTold) {
            overflowTold = true;
            report("The disk does not keep up with the bytes received: the journal and the log file are given up. "
                   "The program goes on without them.");
            journalWritable_ = false;
            if (logFd_ >= 0) {
                ::close(logFd_);
                logFd_ = -1;
                logDirty_ = false;
            }
        }
        const bool wasClean = !journalDirty_ && !logDirty_;
        if (emptyJournal && journalFd_ >= 0) {
            if (::ftruncate(journalFd_, 0) != 0) {
                if (journalWritable_)
                    failJournal("emptied", errno);
            } else {
                journalDirty_ = true;
            }
        }
        if (resting)
            restUntil = Clock::now() + kRest;
        writeOut(batch, journalSkip);
        if (wasClean && (journalDirty_ || logDirty_))
            syncDue = Clock::now() + kSyncAfter;
        if ((journalDirty_ || logDirty_) && (Clock::now() >= syncDue || flushWant > flushDone_ || signalled || stop))
            sync();
        if (flushWant > flushDone_) {
            std::lock_guard<std::mutex> lock(mutex_);
            flushDone_ = flushWant;
        }
        flushed_.notify_all();
        if (signalled)
            poke(signalAckFd_);
        if (stop)
            break;
    }
    // Whoever waits for a flush is let go.
    std::lock_guard<std::mutex> lock(mutex_);
    flushDone_ = flushWanted_;
    flushed_.notify_all();
}

void SetActiveRecorder(ReceiveRecorder* recorder) { gActive.store(recorder); }

void RecordReceived(std::string_view bytes)
{
    if (ReceiveRecorder* r = gActive.load())
        r->Received(bytes);
}

void RecordTranscriptSafe()
{
    if (ReceiveRecorder* r = gActive.load())
        r->TranscriptSafe();
}

void FlushJournalOnEndingSignals()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    for (size_t i = 0; i < 3; ++i) {
        struct sigaction prev {};
        ::sigaction(kEndingSignals[i], nullptr, &prev);
        // An ignored signal (a program started with nohup) stays ignored.
        if ((prev.sa_flags & SA_SIGINFO) == 0 && prev.sa_handler == SIG_IGN)
            continue;
        gPrevious[i] = prev;
        struct sigaction mine {};
        mine.sa_sigaction = onEndingSignal;
        sigemptyset(&mine.sa_mask);
        for (int sig : kEndingSignals)
            sigaddset(&mine.sa_mask, sig);
        mine.sa_flags = SA_SIGINFO | SA_RESTART;
        ::sigaction(kEndingSignals[i], &mine, nullptr);
    }
}

// ------------------------------------------------------------ recovery

namespace {

// Moves the journal open as `fd` to a new name in `workFolder`; the name, or
// "" with `err` set.
std::string moveJournal(int fd, const std::string& path, const std::string& stamp, const std::string& workFolder,
                        int& err)
{
    for (int k = 1; k < 1000; ++k) {
        const std::string dest =
            workFolder + "/veltris-recovered-" + stamp + (k > 1 ? "-" + std::to_string(k) : std::string()) + ".txt";
        if (::link(path.c_str(), dest.c_str()) == 0) {
            ::chmod(dest.c_str(), newFileMode());
            ::unlink(path.c_str());
            return dest;
        }
        if (errno == EEXIST)
            continue;
        if (errno != EXDEV && errno != EPERM && errno != EMLINK && errno != ENOTSUP) {
            err = errno;
            return {};
        }
        // Another file system, or one without hard links: copied, flushed,
        // and only then the journal removed.
        int out = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, newFileMode());
        if (out < 0) {
            if (errno == EEXIST)
                continue;
            err = errno;
            return {};
        }
        std::vector<char> buf(1 << 16);
        err = 0;
        off_t at = 0;
        for (;;) {
            const ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                err = errno;
                break;
            }
            if (n == 0)
                break;
            at += n;
            if ((err = writeAll(out, buf.data(), static_cast<size_t>(n))) != 0)
                break;
        }
        if (err == 0 && ::fsync(out) != 0)
            err = errno;
        ::close(out);
        if (err != 0) {
            ::unlink(dest.c_str());
            return {};
        }
        ::unlink(path.c_str());
        return dest;
    }
    err = EEXIST;
    return {};
}

} // namespace

JournalRecovery RecoverJournals(const std::string& journalFolder, const std::string& workFolder)
{
    JournalRecovery out;
    if (journalFolder.empty())
        return out;
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(journalFolder.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (endsWith(name, kSuffix))
                names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    const std::string intro = "The transcript of an earlier run that ended without being saved is in ";
    for (const std::string& name : names) {
        const std::string path = journalFolder + "/" + name;
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) {
            if (errno != ENOENT)
                out.problems.push_back(intro + path + ", but it cannot be read (" + errorText(errno) +
                                       "). It is left there.");
            continue;
        }
        // A journal that a running program holds is that program's.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            ::close(fd);
            continue;
        }
        // Still the file of that name (another program starting at the same
        // moment may have moved it meanwhile), and a plain file.
        struct stat held {}, named {};
        if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
            held.st_dev != named.st_dev || !S_ISREG(held.st_mode)) {
            ::close(fd);
            continue;
        }
        if (held.st_size == 0) {
            ::unlink(path.c_str()); // nothing was left unsaved
            ::close(fd);
            continue;
        }
        std::string stamp = name.substr(0, std::min<size_t>(15, name.size()));
        if (!isStamp(stamp)) {
            std::tm tm {};
            localtime_r(&held.st_mtime, &tm);
            char buf[32];
            std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
            stamp = buf;
        }
        int err = 0;
        const std::string dest = moveJournal(fd, path, stamp, workFolder, err);
        if (dest.empty())
            out.problems.push_back(intro + path + ", but it cannot be moved to " + workFolder + " (" +
                                   errorText(err) + "). It is left there.");
        else
            out.recovered.push_back({dest, static_cast<uint64_t>(held.st_size)});
        ::close(fd);
    }
    // Journals of programs killed while they were being made hold nothing.
    if (DIR* dir = ::opendir(journalFolder.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            struct stat st {};
            const std::string path = journalFolder + "/" + name;
            if (endsWith(name, kNewSuffix) && ::stat(path.c_str(), &st) == 0 && st.st_size == 0 &&
                st.st_mtime < std::time(nullptr) - 60)
                ::unlink(path.c_str());
        }
        ::closedir(dir);
    }
    return out;
}

} // namespace veltris
