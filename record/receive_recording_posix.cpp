// The program's recording on Linux: the session's end comes as an ending
// signal (SIGHUP, SIGTERM), which the recorder's own hook handles.
#include "record/receive_recording_os.h"

#include <QAbstractNativeEventFilter>

namespace veltris::recording_os {

const char* const kNoStateFolder = "Received bytes cannot be kept on disk until they are saved: neither "
                                   "XDG_STATE_HOME nor HOME names an absolute folder. The program goes on without "
                                   "it.";

std::unique_ptr<QAbstractNativeEventFilter> FlushAtSessionEnd(ReceiveRecorder&) { return nullptr; }

} // namespace veltris::recording_os
