// The program's end by a signal (on Windows by a console's ending event: Ctrl+C,
// Ctrl+Break, the console closed, logoff, shutdown): one handler runs what
// must be done first, as an ordered list of hooks, then lets the signal end
// the program as it would have.
//
// The three that ask the program to end (SIGTERM, SIGINT, SIGHUP) have their
// hooks run on a thread that waits for them, not in the thread the signal
// interrupts: the recording's flush reads and formats weighings, which takes
// locks (the allocator's, the time zone's) that the interrupted thread may
// hold. The other threads go on meanwhile, up to their next held stretch
// (EndingSignalsHeld), where they wait for the end.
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
// Where the asked endings are run on a thread of their own (Linux): that
// thread, started once in each process.
void StartEndingThread();
} // namespace signals_detail

#ifndef _WIN32
namespace signals_detail {
inline thread_local volatile sig_atomic_t tHeld = 0;
inline thread_local bool tWritesForTheEnding = false;
inline std::atomic<int> gHeldBack{0};
// The threads inside a held stretch, and whether the end has begun: the
// one that ends the program waits for the first to leave theirs, and from
// then on a thread that would enter one waits for the end instead.
inline std::atomic<int> gHolding{0};
inline std::atomic<bool> gEnding{false};
// Waits while the end runs (the program is ended meanwhile); entered again
// if the end was called off (another handler of the signal let it go on).
void WaitOutTheEnding();
} // namespace signals_detail

// The thread that calls it writes what the end flushes (the recording's
// writers): its held stretches never wait for the end, which waits for it.
inline void WritesForTheEnding() { signals_detail::tWritesForTheEnding = true; }

// A stretch that an ending never cuts into: while one lives, the program is
// not ended by SIGTERM, SIGINT or SIGHUP, whose hooks run on a thread of
// their own (see signals_posix.cpp) and first wait for every held stretch
// to end; any other ending signal that comes on this thread is held back and
// raised again as it goes. For a step whose halves must be done together
// (bytes handed to the log and to the weighings), and for a lock that a hook
// takes. A real fault is never held back. They nest: only the outermost
// counts.
class EndingSignalsHeld {
public:
    EndingSignalsHeld()
    {
        using namespace signals_detail;
        if (tHeld == 0 && !tWritesForTheEnding) {
            gHolding.fetch_add(1);
            while (gEnding.load()) {
                gHolding.fetch_sub(1);
                WaitOutTheEnding();
                gHolding.fetch_add(1);
            }
        }
        tHeld = tHeld + 1;
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    // Declared before the lock, so that it runs after the lock is let go.
    ~EndingSignalsHeld()
    {
        using namespace signals_detail;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        tHeld = tHeld - 1;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (tHeld != 0)
            return;
        if (!tWritesForTheEnding)
            gHolding.fetch_sub(1);
        if (const int sig = gHeldBack.exchange(0))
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
inline void WritesForTheEnding() {}
#endif

} // namespace veltris
