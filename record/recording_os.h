// What the recording does differently on each system: recording_posix.cpp
// (Linux), recording_win32.cpp (Windows). AsTheUserKnowsIt (record/recovery.h)
// is theirs too.
#pragma once

#include <memory>

class QAbstractNativeEventFilter;

namespace veltris {

class ReceiveRecorder;

namespace recording_os {

// Said when there is no state folder to keep the journal in.
extern const char* const kNoStateFolder;

// A filter of the program's native events that flushes `recorder` (the
// weighings still waiting to be read included) when the session ends, where
// the session's end reaches a windowed program as messages; none elsewhere.
std::unique_ptr<QAbstractNativeEventFilter> FlushAtSessionEnd(ReceiveRecorder& recorder);

} // namespace recording_os

} // namespace veltris
