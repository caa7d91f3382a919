// Received bytes kept on disk as they arrive, so that a program that is
// killed, crashes or loses its power loses at most the last second of what
// the scale sent.
//
// The journal holds what would be lost: the bytes the transcript received
// since it was last saved, cleared or replaced by a loaded file. One journal
// a running program, in the state folder, named after the time it was
// started and held with an exclusive lock (flock(), on Windows LockFileEx())
// for as long as the program runs; a normal end removes it. A journal found at start that nobody holds
// and that has bytes in it belongs to a run that ended without being saved:
// it is moved next to the user's transcripts as
// veltris-recovered-YYYYMMDD-HHMMSS.txt.
//
// The log (--log FILE) is a permanent record: every byte received is
// appended to it, whatever happens to the transcript. The weighings file
// (--csv FILE) is another: each weighing is appended to it as a record as it
// is made, under a header line when the file is new.
//
// The receive path never waits for the disk: it hands its bytes to a writer
// thread of the recorder (a copy under a lock held for no more than the
// copy), which writes them at once and flushes them to the disk (fdatasync,
// on Windows FlushFileBuffers) within half a second. A disk that is slow or
// stalls only lets the writer fall behind; 256 MiB behind, the recorder gives
// up rather than hold more and says so.
//
// The journal never waits for the log: the log may be a pipe whose reader
// pauses (`| less`) or goes away. The journal's writer hands each batch on
// to a writer of the log's own; a log 64 MiB behind is given up. A reader
// that goes away is a failed write (EPIPE), never the program's end. The
// program's end waits for the log half a second at most.
//
// A failure is reported once (through the recorder's report function, on the
// thread that made the recorder); the journal or the log that failed is then
// given up and the program goes on without it.
//
// The recovery of journals left behind is record/recovery.h's; the program's
// recording, which makes the recorder and tells the user, is
// record/receive_recording.h's.
#pragma once

#include "record/recording.h"
#include "scale/weighing_text.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

class QObject;

namespace veltris {

class LogWriter;

class ReceiveRecorder final : public Recording {
public:
    struct Options {
        std::string journalFolder; // "" : no journal
        std::string logPath;       // "" : no log
        std::string weighingsPath = ""; // no weighings file
        // Written first into a weighings file that is empty when opened.
        std::string weighingsHeader = "";
        // The columns its records take (those of the file's own header).
        CsvLayout weighingsLayout = CsvLayout::Full;
        // What the file is called in a report ("readings file" for the
        // records of every reading).
        std::string weighingsName = "weighings file";
    };
    using Report = std::function<void(const std::string& text)>;

    // Creates the journal (and the folder on its way) and opens the log;
    // a failure there is reported as any later one.
    ReceiveRecorder(const Options& options, Report report);
    // Without Finish(): everything received is written and flushed, and the
    // journal stays for the next start to recover, as after a crash.
    ~ReceiveRecorder();
    ReceiveRecorder(const ReceiveRecorder&) = delete;
    ReceiveRecorder& operator=(const ReceiveRecorder&) = delete;

    // Bytes the transcript received: to the journal as the transcript keeps
    // them (TranscriptBytes: without NUL bytes), to the log as they came.
    // Never waits for the disk.
    void Received(std::string_view bytes) override;
    // A weighing's record (CsvRecord), to the weighings file when there is
    // one. Never waits for the disk.
    void Weighed(const Weighing& weighing) override;
    void Weighed(std::string_view record);
    // A correction of a weighing's ID: its record (CsvCorrection), in a file
    // that has the ID column.
    void Corrected(const Weighing& weighing) override;
    // The transcript was saved, or cleared or replaced: either way the
    // journal is emptied.
    void TranscriptSaved() override { nothingToRecover(); }
    void TranscriptCleared() override { nothingToRecover(); }
    // SIGTERM, SIGINT and SIGHUP: this recorder's bytes are written and
    // flushed first, as the ending signals' first hook (platform/signals.h),
    // and the signal ends the program as before. On Windows the same for the
    // console's events (Ctrl+C, Ctrl+Break, the console closed, logoff,
    // shutdown); the session's end reaches a windowed program as messages
    // instead (see record/receive_recording.cpp). One recorder at a time: the
    // last to ask, until it finishes or goes.
    void FlushOnEndingSignals();
    // Waits until everything handed over so far is written and flushed (the
    // log waited for a second at most).
    void Flush();
    // The normal end: the log flushed and closed, the journal removed.
    void Finish();

    const std::string& JournalPath() const { return journalPath_; }
    bool KeepsWeighings() const { return !weighingsPath_.empty(); }

private:
    // The ending signals' hook: the writer writes and flushes everything
    // handed to it (waited for a few seconds at most). Async-signal-safe.
    static void flushForEndingSignal();
    // The journal is emptied: what it holds, and what was handed over but
    // is not written yet, is the transcript's no more (the log still takes
    // it).
    void nothingToRecover();
    void run();
    void writeOut(std::string_view batch, size_t journalSkip, std::string_view records);
    void sync();
    void failJournal(const std::string& what, int err);
    void failWeighings(const std::string& what, int err);
    void report(const std::string& text);

    std::string journalPath_;
    std::string logPath_;
    std::string weighingsPath_;
    CsvLayout weighingsLayout_ = CsvLayout::Full;
    std::string weighingsName_;
    // Open files and wake-ups: file descriptors, or on Windows HANDLEs; -1
    // for none.
    std::intptr_t journalFile_ = -1;
    // The log's writer: held also by its thread, which may outlive the
    // recorder in a write the system does not give up.
    std::shared_ptr<LogWriter> log_;
    std::intptr_t weighingsFile_ = -1;
    bool journalWritable_ = true; // the writer's: false once the journal failed
    bool journalDirty_ = false;
    bool weighingsDirty_ = false;
    std::intptr_t wake_ = -1;      // the writer's wake-up (an eventfd, an event)
    std::intptr_t signalAck_ = -1; // the writer's answer to an ending signal
    Report report_;
    std::unique_ptr<QObject> context_; // queued reports die with the recorder

    std::mutex mutex_;
    std::condition_variable flushed_;
    std::string pending_;
    std::string pendingRecords_; // for the weighings file
    bool emptyJournal_ = false;
    // How many bytes at the front of pending_ came before the transcript was
    // last saved or cleared: the log takes them, the emptied journal does not.
    size_t journalSkip_ = 0;
    bool stop_ = false;
    bool overflowed_ = false;
    // The writer has just written and takes what comes next on its own a
    // moment later: the receive path need not wake it for every hand-off.
    bool resting_ = false;
    uint64_t flushWanted_ = 0;
    uint64_t flushDone_ = 0;
    bool finished_ = false;
    std::thread writer_;
};

} // namespace veltris
