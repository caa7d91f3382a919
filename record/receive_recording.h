// The program's recording of what the scale sends: the journal of received
// bytes not yet saved (recovered at the next start) and the log file of
// --log, and the weighings file of --csv. Made before the windows; the main
// window is handed its recorder as a Recording. See record/recorder.h for
// how the bytes are written and record/recovery.h for what is recovered.
#pragma once

#include "record/recorder.h"
#include "record/recovery.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QAbstractNativeEventFilter;
class QObject;

namespace veltris {

class ReceiveRecording {
public:
    // Made before the windows, so that a byte received while a start-up
    // error is on the screen is kept too. Moves the journals of runs that
    // ended without being saved into the current folder, starts this run's
    // journal in the state folder, opens the log (`logPath`, "" for none)
    // and the weighings file (`weighingsPath`, "" for none) and the
    // readings file (`readingsPath`, "" for none), and flushes them on an
    // ending signal. A weighings file that exists keeps the columns of its
    // header.
    explicit ReceiveRecording(const std::string& logPath, const std::string& weighingsPath = "",
                              const std::string& readingsPath = "");
    // Without Finish() the journal stays, to be recovered at the next start.
    ~ReceiveRecording();
    ReceiveRecording(const ReceiveRecording&) = delete;
    ReceiveRecording& operator=(const ReceiveRecording&) = delete;

    // Until now the recovery and any problem waited; from now on they are
    // told in boxes over `window` (none: boxes of their own), the recovery
    // first in one box. The program calls it once the main window is on the
    // screen and its first activation has laid it out: after the start-up
    // sequence and its error reports, never over the splash or over a
    // window that is still to be laid out.
    void TellOver(QWidget* window);
    // Callbacks queued with this as their context go with the recording.
    QObject* Context() const { return context_.get(); }
    // The normal end, after the shutdown steps: the journal removed, the
    // log closed.
    void Finish();

    ReceiveRecorder& Recorder() { return *recorder_; }
    // Where each reading goes (the recorder's readings file); none without
    // one.
    ReadingSink* Readings();

private:
    void tell(const std::string& text, bool information);
    void tellWaiting();

    JournalRecovery recovery_;
    std::vector<std::string> waiting_;
    bool shown_ = false;
    QPointer<QWidget> window_;
    std::unique_ptr<ReceiveRecorder> recorder_;
    std::unique_ptr<QObject> context_;
    // Windows: flushes the journal and the log when the session ends.
    std::unique_ptr<QAbstractNativeEventFilter> sessionEnd_;
};

} // namespace veltris
