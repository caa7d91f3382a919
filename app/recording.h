// What the scale sends, kept safe on disk while the program runs: the journal
// of received bytes not yet saved (recovered at the next start) and the log
// file of --log. See platform/journal.h for how the bytes are written.
#pragma once

#include "platform/journal.h"

#include <memory>
#include <string>
#include <vector>

class QAbstractNativeEventFilter;

namespace veltris {

class ReceiveRecording {
public:
    // Made before the windows, so that a byte received while a start-up
    // error is on the screen is kept too. Moves the journals of runs that
    // ended without being saved into the current folder, starts this run's
    // journal in the state folder, opens the log (`logPath`, "" for none)
    // and the weighings file (`weighingsPath`, "" for none), and flushes
    // them on an ending signal.
    explicit ReceiveRecording(const std::string& logPath, const std::string& weighingsPath = "");
    // Without Finish() the journal stays, to be recovered at the next start.
    ~ReceiveRecording();
    ReceiveRecording(const ReceiveRecording&) = delete;
    ReceiveRecording& operator=(const ReceiveRecording&) = delete;

    // The recovery and any problem are told once the main window (Form2) is
    // on the screen and its first activation has laid it out: after the
    // start-up sequence and its error reports, never over the splash or over
    // a window that is still to be laid out. Each problem later on is told as
    // it happens.
    void ReportOnceMainWindowLaidOut();
    // The normal end, after the shutdown steps: the journal removed, the
    // log closed.
    void Finish();

    ReceiveRecorder& Recorder() { return *recorder_; }

private:
    void tell(const std::string& text, bool information);
    void tellWaiting();

    JournalRecovery recovery_;
    std::vector<std::string> waiting_;
    bool shown_ = false;
    std::unique_ptr<ReceiveRecorder> recorder_;
    std::unique_ptr<class QObject> watcher_;
    // Windows: flushes the journal and the log when the session ends.
    std::unique_ptr<QAbstractNativeEventFilter> sessionEnd_;
};

// The one sentence that tells the user where a run's transcript was kept.
std::string RecoveredText(const RecoveredJournal& r);
// A path as the user knows it: on Linux a file under the home folder as
// ~/..., as the desktop's folder ~/Veltris is spoken of; anything else, and
// every path on Windows, as it is.
std::string AsTheUserKnowsIt(const std::string& path);

} // namespace veltris
