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
// is made, under a header line when the file is new, in the columns of the
// file's own header (an old file's first five keep them); a sample ID
// corrected afterwards is one more record that says which weighing it
// corrects, as the file is only ever appended to. The readings file
// (--readings FILE) is a third: every reading, as it comes, with its time.
//
// The receive path never waits for the disk: each file has an appender of
// its own (record/appender.h), with a writer thread (`veltris-journal`,
// `veltris-log`, `veltris-csv`, `veltris-readings`) that writes at once and flushes to the disk
// within half a second. The receive path copies its bytes into the journal's
// and the log's, the weighings' records into the weighings file's, under a
// lock held for no more than the copy. A disk that is slow or stalls only
// lets a writer fall behind; so far behind (the journal 256 MiB, the log,
// the weighings file and the readings file 64 MiB: a pipe's reader that paused is not coming back
// soon) the file is given up and that is said. None waits for another: the
// log and the weighings file may be pipes whose reader pauses (`| less`) or
// goes away. A reader that goes away is a failed write (EPIPE), never the
// program's end. The program's end waits for a pipe half a second at most.
//
// A failure is reported once (through the recorder's report function, on the
// thread that made the recorder); the file that failed is then given up and
// the program goes on without it.
//
// Weighings not yet read: a large hand-off waits in the WeighingList to be
// read from the event loop (scale/weighings.h), and an ending signal may come
// before it is. The list shows the recorder each such hand-off (shared, not
// copied) and how its reading stood before it; an ending signal's flush, or
// the session's end, reads the hand-offs still waiting into records for the
// weighings file (with their IDs and checks, as the list's reader would
// give them) and their readings for the readings file, after those of them
// already handed over, and the list's own later reading of them is then
// not written twice.
//
// The recovery of journals left behind is record/recovery.h's; the program's
// recording, which makes the recorder and tells the user, is
// record/receive_recording.h's.
#pragma once

#include "record/recording.h"
#include "scale/weighing_text.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

class QObject;

namespace veltris {

class Appender;

class ReceiveRecorder final : public Recording, public ReadingSink {
public:
    struct Options {
        std::string journalFolder; // "" : no journal
        std::string logPath;       // "" : no log
        std::string weighingsPath = ""; // no weighings file
        // Written first into a weighings file that is empty.
        std::string weighingsHeader = "";
        // The columns its records take (those of the file's own header).
        CsvLayout weighingsLayout = CsvLayout::Full;
        // Every reading (ReadingCsvRecord), under ReadingsCsvHeader().
        std::string readingsPath = ""; // no readings file
    };
    using Report = std::function<void(const std::string& text)>;

    // Creates the journal (and the folder on its way) and opens the log and
    // the weighings file; a failure there is reported as any later one.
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
    // A reading's record, to the readings file when there is one. Never
    // waits for the disk.
    void Read(const Reading& reading, WallClock::time_point time) override;
    // Hand-offs that wait to be read for weighings (see above).
    void Waiting(const std::shared_ptr<const WaitingBytes>& bytes, const WeighingReader& before) override;
    void ReadWaiting(const WeighingReader& after) override;
    // The transcript was saved, or cleared or replaced: either way the
    // journal is emptied.
    void TranscriptSaved() override { nothingToRecover(); }
    void TranscriptCleared() override { nothingToRecover(); }
    // SIGTERM, SIGINT and SIGHUP: this recorder's bytes are written and
    // flushed first, the weighings still waiting to be read included, as the
    // ending signals' first hook (platform/signals.h), and the signal ends
    // the program as before. On Windows the same for the console's events
    // (Ctrl+C, Ctrl+Break, the console closed, logoff, shutdown); the
    // session's end reaches a windowed program as messages instead (see
    // record/receive_recording.h). One recorder at a time: the last to ask,
    // until it finishes or goes.
    void FlushOnEndingSignals();
    // Reads the weighings still waiting, and waits until everything handed
    // over so far is written and flushed (a pipe waited for a second at
    // most).
    void Flush();
    // The normal end: the log and the weighings file flushed and closed, the
    // journal removed.
    void Finish();

    const std::string& JournalPath() const { return journalPath_; }
    bool KeepsWeighings() const { return keepsWeighings_; }
    std::string WeighingsFile() const override { return weighingsPath_; }
    bool KeepsReadings() const { return readings_ != nullptr; }

private:
    // The ending signals' hook: each writer writes and flushes everything
    // handed to it (waited for a few seconds at most). Async-signal-safe.
    static void flushForEndingSignal();
    // The journal is emptied: what it holds, and what was handed over but
    // is not written yet, is the transcript's no more (the log still takes
    // it).
    void nothingToRecover();
    // The weighings of the hand-offs still waiting, to the weighings file.
    void settleWaiting();
    // One record of a hand-off to `file`, counted in `handed` (how many of
    // the first waiting hand-off's the file has), unless a flush has
    // written that hand-off's records already.
    void handOver(Appender* file, size_t& handed, std::string_view record);
    void report(const std::string& text);
    void stopAll(bool finish);

    std::string journalPath_;
    std::string weighingsPath_; // as given, opened or not
    bool keepsWeighings_ = false;
    CsvLayout weighingsLayout_ = CsvLayout::Full;
    std::shared_ptr<Appender> journal_;
    std::shared_ptr<Appender> log_;
    std::shared_ptr<Appender> weighings_;
    std::shared_ptr<Appender> readings_;
    Report report_;
    std::unique_ptr<QObject> context_; // queued reports die with the recorder
    bool stopped_ = false;

    // The hand-offs still waiting to be read for weighings, and the reading
    // as it stood before the first of them; how many weighings (and
    // readings) of the first were handed over since; how many hand-offs the list is still to read
    // whose weighings a flush has written already.
    std::mutex waitingMutex_;
    std::deque<std::shared_ptr<const WaitingBytes>> waiting_;
    std::unique_ptr<WeighingReader> waitingFrom_;
    size_t handedSince_ = 0;
    size_t readingsHandedSince_ = 0;
    size_t settledAhead_ = 0;
};

} // namespace veltris
