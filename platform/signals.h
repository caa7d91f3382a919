// The program's end by a signal (on Windows by a console's ending event: Ctrl+C,
// Ctrl+Break, the console closed, logoff, shutdown): one handler runs what
// must be done first, as an ordered list of hooks, then lets the signal end
// the program as it would have.
//
// A signal ignored from the start (nohup) stays ignored. A signal that
// someone else already handles (a sanitizer, a crash reporter) stays theirs,
// except the three that ask the program to end (SIGTERM, SIGINT, SIGHUP):
// their hooks run first, then that handler. A real fault (a bad address, the
// program's own abort()) runs no hook: the program is broken then, and what
// it holds in memory is not to be acted on.
#pragma once

#include <atomic>
#include <csignal>

namespace veltris {

// The hooks, in the order they run, whatever order they were set in.
enum class EndingHook {
    FlushRecording, // the received bytes handed to the recording, on disk
    RemoveTemporary, // the temporary of a write under way, removed
    Count,
};

// How the program is being ended, and which endings a hook is for.
enum class EndingKind {
    Asked, // SIGTERM, SIGINT, SIGHUP; on Windows every console ending event
    Any,   // any signal whose default ends the program, when sent
};

// Sets (or with nullptr clears) a hook. `run` is async-signal-safe; on
// Windows it runs on a thread the system starts for the event.
void SetEndingHook(EndingHook which, EndingKind kind, void (*run)());
// Puts the one handler in place (once; again is nothing).
void InstallEndingSignalHandler();
// Runs, in their order, the hooks that are for `ending` (an asked ending
// runs them all; any other only those for Any), without ending the program:
// the handler's first step. Async-signal-safe.
void RunEndingHooks(EndingKind ending = EndingKind::Asked);

namespace signals_detail {
// The system's side of InstallEndingSignalHandler, run once.
void InstallSystemHandler();
} // namespace signals_detail

#ifndef _WIN32
namespace signals_detail {
inline thread_local volatile sig_atomic_t tHeld = 0;
inline std::atomic<int> gHeldBack{0};
} // namespace signals_detail

// While one lives, an ending signal that comes on this thread is held back
// and raised again as it goes: for a lock that a hook takes (the recording's
// writer could not take the bytes while the interrupted thread holds the
// lock it hands them under). This costs no system call, as blocking the
// signals around the lock would. A real fault is never held back.
// They nest: the signal is raised as the outermost goes.
class EndingSignalsHeld {
public:
    EndingSignalsHeld()
    {
        signals_detail::tHeld = signals_detail::tHeld + 1;
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    // Declared before the lock, so that it runs after the lock is let go.
    ~EndingSignalsHeld()
    {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        signals_detail::tHeld = signals_detail::tHeld - 1;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (signals_detail::tHeld != 0)
            return;
        if (const int sig = signals_detail::gHeldBack.exchange(0))
            ::raise(sig);
    }
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;
};
#else
// Windows ends the program from a thread of its own (console events) or
// from the event loop (the session's end), never by interrupting a thread
// that holds a lock: nothing is held back.
class [[maybe_unused]] EndingSignalsHeld {};
#endif

} // namespace veltris
