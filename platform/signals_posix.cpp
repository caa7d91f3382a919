// The ending signals' one handler on Linux.
#include "platform/signals.h"

#include <cerrno>
#include <csignal>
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

void onEndingSignal(int sig, siginfo_t* info, void* context)
{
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
    if (const int i = askedIndex(sig); i >= 0 && gHasForeign[i]) {
        const struct sigaction& prev = gForeign[i];
        if (prev.sa_flags & SA_SIGINFO)
            prev.sa_sigaction(sig, info, context);
        else
            prev.sa_handler(sig);
        errno = saved;
        return;
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    // Raised again, the signal takes its default course (end, core dump) as
    // soon as the handler returns; a fault the kernel raised happens again
    // by itself when the faulting instruction runs again.
    if (!isFaultSignal(sig) || sentByUser)
        ::raise(sig);
    errno = saved;
}

} // namespace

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
