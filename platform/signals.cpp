// The ending hooks, the same on every system; the handler that runs them is
// the system's (signals_posix.cpp, signals_win32.cpp).
#include "platform/signals.h"

namespace veltris {

namespace {

constexpr int kHooks = static_cast<int>(EndingHook::Count);

// Read by a signal handler: lock-free, set before the handler is installed
// or replaced whole.
std::atomic<void (*)()> gHooks[kHooks];
std::atomic<EndingKind> gKinds[kHooks];
static_assert(std::atomic<void (*)()>::is_always_lock_free, "read by a signal handler");
static_assert(std::atomic<EndingKind>::is_always_lock_free, "read by a signal handler");

} // namespace

void SetEndingHook(EndingHook which, EndingKind kind, void (*run)())
{
    const int i = static_cast<int>(which);
    gKinds[i].store(kind);
    gHooks[i].store(run);
}

void InstallEndingSignalHandler()
{
    // The thread that runs the asked endings' hooks is this process's own
    // (a forked child starts its own); the handler, once.
    signals_detail::StartEndingThread();
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    signals_detail::InstallSystemHandler();
}

void RunEndingHooks(EndingKind ending)
{
    for (int i = 0; i < kHooks; ++i) {
        void (*run)() = gHooks[i].load();
        if (run && (ending == EndingKind::Asked || gKinds[i].load() == EndingKind::Any))
            run();
    }
}

} // namespace veltris
