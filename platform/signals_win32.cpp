// The console's ending events' one handler on Windows.
#include "platform/signals.h"

#include <windows.h>

namespace veltris {

namespace {

// Runs on a thread the system starts for the event. Returns FALSE: the
// system's own handler then ends the program as before.
BOOL WINAPI onConsoleEnding(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: RunEndingHooks(EndingKind::Asked); break;
    default: RunEndingHooks(EndingKind::Any); break;
    }
    return FALSE;
}

} // namespace

// The console's events come on a thread of their own already.
void signals_detail::StartEndingThread() {}

void signals_detail::InstallSystemHandler()
{
    // Ctrl+C that the program was started with ignored stays so: the
    // system does not call handlers for it then.
    ::SetConsoleCtrlHandler(onConsoleEnding, TRUE);
}

} // namespace veltris
