// The ending signals' one handler on Linux.
#include "platform/signals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace veltris {

namespace {

// The signals that ask the program to end.
constexpr int kAsked[] = {SIGTERM, SIGINT, SIGHUP};

bool isAsked(int sig)
{
    for (int s : kAsked)
        if (s == sig)
            return true;
    return false;
}

// Signals that report a fault of the program itself when the kernel or the
// program raises them.
bool isFaultSignal(int sig)
{
    switch (sig) {
    case SIGSEGV:
    case SIGBUS:
    case SIGILL:
    case SIGFPE:
    case SIGSYS:
    case SIGABRT: return true;
    default: return false;
    }
}

// Every signal whose default action ends the program, except SIGKILL and
// SIGSTOP (which cannot be caught), SIGTRAP (a debugger's) and SIGPIPE:
// toolkits ignore SIGPIPE only when it is still at its default, and the one
// write of ours that may go to a pipe (the log's) is made on a thread that
// holds SIGPIPE back.
std::vector<int> endingSignals()
{
    std::vector<int> ending = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                               SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,   SIGPWR,  SIGSTKFLT,
                               SIGABRT, SIGSEGV,   SIGBUS,  SIGILL,  SIGFPE,  SIGSYS};
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        ending.push_back(sig);
    return ending;
}

// The handler someone else had on an asked signal: it ends the program
// itself, after the hooks.
struct sigaction gForeign[3];
volatile sig_atomic_t gHasForeign[3] = {0, 0, 0};

int askedIndex(int sig)
{
    for (int i = 0; i < 3; ++i)
        if (kAsked[i] == sig)
            return i;
    return -1;
}

// The thread that runs the asked endings: the handler tells it the signal
// through a pipe. Only in the process that started it (a forked child
// without one runs the hooks in the handler, as below).
int gEndingPipe[2] = {-1, -1};
std::atomic<pid_t> gEndingProcess{0};
static_assert(std::atomic<pid_t>::is_always_lock_free, "read by a signal handler");

// How long the end waits for the threads inside a held stretch to leave it:
// they are short (a hand-off, a lock, one write); past this the end goes on.
constexpr int kHoldersWaitMs = 3000;

void pauseMs(int ms)
{
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// Someone else's handler of an asked signal, run after the hooks; false
// where there is none.
bool ranForeign(int sig, siginfo_t* info, void* context)
{
    const int i = askedIndex(sig);
    if (i < 0 || !gHasForeign[i])
        return false;
    const struct sigaction& prev = gForeign[i];
    if (prev.sa_flags & SA_SIGINFO)
        prev.sa_sigaction(sig, info, context);
    else
        prev.sa_handler(sig);
    return true;
}

// The signal's own course from now on.
void takeDefault(int sig)
{
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
}

// The signal ends the program as it would have: someone else's handler, or
// the default action. Returns only when that handler lets the program go on.
void endAsTheSignalWould(int sig, siginfo_t* info)
{
    if (ranForeign(sig, info, nullptr))
        return;
    takeDefault(sig);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
}

void runEndings(int readEnd)
{
    for (;;) {
        siginfo_t info{};
        char* at = reinterpret_cast<char*>(&info);
        size_t got = 0;
        while (got < sizeof info) {
            const ssize_t n = ::read(readEnd, at + got, sizeof info - got);
            if (n > 0)
                got += static_cast<size_t>(n);
            else if (n < 0 && errno == EINTR)
                continue;
            else
                return; // the pipe is gone: nothing more can come
        }
        // No stretch is begun from now on, and those under way are let end,
        // so that the hooks find each hand-off whole.
        signals_detail::gEnding.store(true);
        for (int waited = 0; signals_detail::gHolding.load() > 0 && waited < kHoldersWaitMs; ++waited)
            pauseMs(1);
        RunEndingHooks(EndingKind::Asked);
        endAsTheSignalWould(info.si_signo, &info);
        // Another handler let the program go on: so do the held stretches.
        signals_detail::gEnding.store(false);
    }
}

void onEndingSignal(int sig, siginfo_t* info, void* context)
{
    if (isAsked(sig) && gEndingProcess.load() == ::getpid()) {
        // One write of less than a pipe's atomic size: whole or not at all
        // (a full pipe means endings are told already).
        const int saved = errno;
        siginfo_t told{};
        if (info)
            told = *info;
        told.si_signo = sig;
        if (::write(gEndingPipe[1], &told, sizeof told) < 0) {
        }
        errno = saved;
        return;
    }
    if (signals_detail::tHeld && !isFaultSignal(sig)) {
        signals_detail::gHeldBack.store(sig);
        return;
    }
    const int saved = errno;
    // A fault signal counts as a request to end only when another process
    // sent it (kill -SEGV, kill -ABRT); a real fault or the program's own
    // abort() means memory is not to be trusted, and nothing is run.
    const bool sentByUser = info != nullptr && info->si_code <= 0;
    const bool request = !isFaultSignal(sig) || (sentByUser && info->si_pid != ::getpid());
    if (request)
        RunEndingHooks(isAsked(sig) ? EndingKind::Asked : EndingKind::Any);
    if (ranForeign(sig, info, context)) {
        errno = saved;
        return;
    }
    takeDefault(sig);
    // Raised again, the signal takes its default course (end, core dump) as
    // soon as the handler returns; a fault the kernel raised happens again
    // by itself when the faulting instruction runs again.
    if (!isFaultSignal(sig) || sentByUser)
        ::raise(sig);
    errno = saved;
}

} // namespace

void signals_detail::WaitOutTheEnding()
{
    while (gEnding.load())
        pauseMs(5);
}

void signals_detail::StartEndingThread()
{
    if (gEndingProcess.load() == ::getpid())
        return;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return; // the hooks then run in the handler
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    // The thread takes no signal of its own: it is told them.
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &old);
    try {
        std::thread([readEnd = ends[0]] {
            ::pthread_setname_np(::pthread_self(), "veltris-ending");
            WritesForTheEnding();
            runEndings(readEnd);
        }).detach();
    } catch (...) {
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
        ::close(ends[0]);
        ::close(ends[1]);
        return;
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    gEndingPipe[0] = ends[0];
    gEndingPipe[1] = ends[1];
    gEndingProcess.store(::getpid());
}

void signals_detail::InstallSystemHandler()
{
    for (int sig : endingSignals()) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0)
            continue;
        const bool plain = (old.sa_flags & SA_SIGINFO) == 0;
        // A signal ignored from the start (nohup) stays ignored.
        if (plain && old.sa_handler == SIG_IGN)
            continue;
        if (!plain || old.sa_handler != SIG_DFL) {
            // Someone else's: theirs, but for the asked signals, whose
            // hooks run before it.
            const int i = askedIndex(sig);
            if (i < 0)
                continue;
            gForeign[i] = old;
            gHasForeign[i] = 1;
        }
        struct sigaction mine {};
        mine.sa_sigaction = onEndingSignal;
        mine.sa_flags = SA_SIGINFO | SA_RESTART;
        sigfillset(&mine.sa_mask); // one ending at a time
        ::sigaction(sig, &mine, nullptr);
    }
}

} // namespace veltris
