// The recording on Windows: the session's end reaches a windowed program as
// messages; a file is named as it is.
#include "record/recording_os.h"

#include "record/recorder.h"
#include "record/journal_names.h"
#include "record/recovery.h"

#include <QAbstractNativeEventFilter>

#include <ctime>
#include <QByteArray>

#include <windows.h>

namespace veltris {

std::string AsTheUserKnowsIt(const std::string& path) { return path; }

} // namespace veltris

namespace veltris::journal_names {

std::string StampOf(std::time_t t)
{
    std::tm tm {};
    localtime_s(&tm, &t);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

} // namespace veltris::journal_names

namespace veltris::recording_os {

const char* const kNoStateFolder = "Received bytes cannot be kept on disk until they are saved: the user's local "
                                   "application data folder (LOCALAPPDATA) is not known. The program goes on "
                                   "without it.";

namespace {

// The session ends (log off, shut down, restart): Windows asks each window
// (WM_QUERYENDSESSION) and then tells it (WM_ENDSESSION), and may end the
// program as soon as that is answered, without its shutdown steps. The bytes
// received and the weighings still waiting to be read are on disk before
// either answer, as an ending signal leaves them on Linux; the journal stays
// for the next start.
class SessionEndFlush : public QAbstractNativeEventFilter {
public:
    explicit SessionEndFlush(ReceiveRecorder& recorder) : recorder_(recorder) {}
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type == "windows_generic_MSG") {
            const MSG* msg = static_cast<const MSG*>(message);
            if (msg->message == WM_QUERYENDSESSION || (msg->message == WM_ENDSESSION && msg->wParam))
                recorder_.Flush();
        }
        return false; // Qt answers as it does
    }

private:
    ReceiveRecorder& recorder_;
};

} // namespace

std::unique_ptr<QAbstractNativeEventFilter> FlushAtSessionEnd(ReceiveRecorder& recorder)
{
    return std::make_unique<SessionEndFlush>(recorder);
}

} // namespace veltris::recording_os
