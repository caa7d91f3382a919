#include "record/recorder.h"

#include "scale/reading.h"
#include "scale/weighing_text.h"
#include "platform/convert.h"
#include "platform/journal_os.h"
#include "platform/signals.h"
#include "record/journal_names.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>

// The recorder's rules: what goes to the journal, the log and the weighings
// file, and when; how far the writer may fall behind; what an ending signal
// waits for. The system calls are journal_os's (platform/journal_posix.cpp,
// platform/journal_win32.cpp).

namespace veltris {

namespace os = journal_os;

namespace {

// Written bytes reach the disk within this time.
constexpr auto kSyncAfter = std::chrono::milliseconds(500);
// After writing, the writer gathers what comes for this long before it
// writes again: a few writes a second instead of one per hand-off.
constexpr auto kRest = std::chrono::milliseconds(100);
// While the writer rests, this much gathered wakes it all the same: in a
// flood the bytes go out in pieces that stay in the processor's cache
// instead of piling up for the whole rest.
constexpr size_t kWakeAt = size_t(256) << 10;
// How far the writer may fall behind before the recorder gives up.
constexpr size_t kMostBehind = size_t(256) << 20;
// How long an ending signal waits for the writer to flush.
constexpr int kSignalWaitMs = 5000;
// How far the log may fall behind the journal before it is given up: a
// reader that has paused this long is not coming back soon.
constexpr size_t kLogMostBehind = size_t(64) << 20;
// How long the program's end, a flush and an ending signal wait for the log.
constexpr int kLogEndWaitMs = 500;
constexpr int kLogFlushWaitMs = 1000;

std::string errorText(int err) { return os::ErrorText(err); }

// The recorder an ending signal flushes (FlushOnEndingSignals), and the
// request to its writer: a signal handler reaches nothing else.
std::atomic<ReceiveRecorder*> gActive{nullptr};
std::atomic<bool> gSignalFlush{false};
std::atomic<bool> gSignalFlushing{false};

} // namespace

// Asks the active recorder's writer to write and flush everything handed to
// it, and waits for it a while. Only async-signal-safe calls.
void ReceiveRecorder::flushForEndingSignal()
{
    ReceiveRecorder* r = gActive.load();
    if (!r)
        return;
    if (gSignalFlushing.exchange(true)) {
        // Another thread is flushing for a signal of its own: give it time.
        os::Pause(kSignalWaitMs);
        return;
    }
    gSignalFlush.store(true);
    os::Wake(r->wake_);
    os::WaitForAnswer(r->signalAck_, kSignalWaitMs);
}

// ------------------------------------------------------------ the log's writer

// Writes the log on a thread of its own, from a queue the journal's writer
// fills without ever waiting for it.
class LogWriter : public std::enable_shared_from_this<LogWriter> {
public:
    using Report = std::function<void(const std::string&)>;
    LogWriter(os::Handle file, std::string path, Report report)
        : file_(file), path_(std::move(path)), report_(std::move(report))
    {
        wake_ = os::MakeWake();
        cancel_ = os::MakeWake();
    }
    ~LogWriter()
    {
        for (os::Handle h : {file_, wake_, cancel_})
            if (h != os::kNone)
                os::Close(h);
    }

    void Start()
    {
        // The thread holds the writer: a write the system does not give up
        // may keep it after the recorder has gone.
        thread_ = os::StartWriter("veltris-log", [self = shared_from_this()] { self->run(); });
    }

    // From the journal's writer; `bytes` may be taken over.
    void Take(std::string& bytes)
    {
        if (bytes.empty())
            return;
        bool wake = false;
        bool behind = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (over_ || stop_)
                return;
            // Behind: what was taken and is not written yet, the batch in
            // the writer's hands included.
            if (takenTotal_ + bytes.size() - doneTotal_ > kLogMostBehind) {
                over_ = true;
                behind = true;
                std::string().swap(queue_);
            } else {
                const size_t n = bytes.size();
                wake = queue_.empty();
                if (wake)
                    queue_.swap(bytes);
                else
                    queue_.append(bytes);
                takenTotal_ += n;
            }
        }
        if (behind) {
            tell("The log file " + path_ + " cannot be written: it has fallen " +
                 std::to_string(kLogMostBehind >> 20) +
                 " MiB behind the bytes received (its reader does not take them). Logging has stopped.");
            os::Wake(cancel_);
            os::Wake(wake_);
        } else if (wake) {
            os::Wake(wake_);
        }
    }

    // Waits up to `ms` for everything taken to be written and flushed.
    void Drain(int ms)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const uint64_t want = takenTotal_;
        syncWanted_ = true;
        os::Wake(wake_);
        drained_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return over_ || doneTotal_ >= want; });
    }

    // The end: what is still queued gets `ms` to be written, then the log
    // is given up; nothing more is said. The thread is left to end on its
    // own when the system holds it in a write.
    void Stop(int ms)
    {
        if (!thread_.joinable())
            return;
        Drain(ms);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            silent_ = true;
        }
        os::Wake(cancel_);
        os::Wake(wake_);
        std::unique_lock<std::mutex> lock(mutex_);
        const bool ended = drained_.wait_for(lock, std::chrono::milliseconds(200), [&] { return ended_; });
        lock.unlock();
        if (ended)
            thread_.join();
        else
            thread_.detach();
    }

private:
    void tell(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!silent_ && report_)
            report_(text);
    }

    void fail(const std::string& what, int err)
    {
        tell("The log file " + path_ + " cannot be " + what + " (" + errorText(err) + "). Logging has stopped.");
        std::lock_guard<std::mutex> lock(mutex_);
        over_ = true;
        std::string().swap(queue_);
    }

    void run()
    {
        using Clock = std::chrono::steady_clock;
        Clock::time_point syncDue;
        bool dirty = false;
        std::string batch;
        for (;;) {
            int timeout = -1;
            if (dirty)
                timeout = static_cast<int>(std::max<int64_t>(
                    0, std::chrono::duration_cast<std::chrono::milliseconds>(syncDue - Clock::now()).count() + 1));
            os::WaitForWake(wake_, timeout);
            bool stop, over, syncWanted;
            uint64_t upTo;
            batch.clear();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                batch.swap(queue_);
                upTo = takenTotal_;
                stop = stop_;
                over = over_;
                syncWanted = syncWanted_;
                syncWanted_ = false;
            }
            bool cancelled = over;
            if (!over && !batch.empty()) {
                const int err = os::WriteUnlessCancelled(file_, batch.data(), batch.size(), cancel_);
                if (err == os::kCancelled) {
                    cancelled = true;
                } else if (err) {
                    fail("written", err);
                    cancelled = true;
                } else if (!dirty) {
                    dirty = true;
                    syncDue = Clock::now() + kSyncAfter;
                }
            }
            if (!cancelled && dirty && (Clock::now() >= syncDue || syncWanted || stop)) {
                dirty = false;
                if (int err = os::SyncData(file_)) {
                    fail("written", err);
                    cancelled = true;
                }
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!cancelled)
                    doneTotal_ = upTo;
                if (cancelled || stop)
                    ended_ = true;
            }
            drained_.notify_all();
            if (cancelled || stop)
                break;
        }
        // The log is over: its file is closed at once, not when the last
        // holder lets go.
        std::lock_guard<std::mutex> lock(mutex_);
        os::Close(file_);
        file_ = os::kNone;
    }

    os::Handle file_;
    const std::string path_;
    const Report report_;
    os::Handle wake_ = os::kNone;
    os::Handle cancel_ = os::kNone; // woken: the write waiting on a reader is given up
    std::thread thread_;

    std::mutex mutex_;
    std::condition_variable drained_;
    std::string queue_;
    uint64_t takenTotal_ = 0; // bytes taken, and bytes written and flushed
    uint64_t doneTotal_ = 0;
    bool syncWanted_ = false;
    bool over_ = false;   // given up, or failed
    bool stop_ = false;
    bool silent_ = false; // the recorder has gone: nothing more is said
    bool ended_ = false;
};

// ------------------------------------------------------------ the recorder

ReceiveRecorder::ReceiveRecorder(const Options& options, Report report)
    : logPath_(options.logPath), weighingsPath_(options.weighingsPath), weighingsLayout_(options.weighingsLayout),
      weighingsName_(options.weighingsName), report_(std::move(report)),
      context_(std::make_unique<QObject>())
{
    wake_ = os::MakeWake();
    signalAck_ = os::MakeWake();

    if (!options.journalFolder.empty()) {
        int err = os::MakeFolders(options.journalFolder);
        if (err == 0) {
            // Made under a name no recovery looks at, locked, and only then
            // given its journal name: a starting program never takes a
            // journal that is just being made for an orphan.
            static std::atomic<unsigned> counter{0};
            const std::string base = options.journalFolder + os::kSeparator +
                                     journal_names::StampOf(std::time(nullptr)) + "-" +
                                     std::to_string(os::ProcessId()) + "-" + std::to_string(counter++);
            const os::Handle file = os::CreateJournal(base + journal_names::kNewSuffix, base + journal_names::kSuffix, err);
            if (file != os::kNone) {
                journalFile_ = file;
                journalPath_ = base + journal_names::kSuffix;
            }
        }
        if (err != 0)
            this->report("Received bytes cannot be kept on disk until they are saved: the journal in " +
                         options.journalFolder + " cannot be created (" + errorText(err) +
                         "). The program goes on without it.");
    }
    if (!logPath_.empty()) {
        int err = 0;
        const os::Handle file = os::OpenLog(logPath_, err);
        if (file == os::kNone) {
            this->report("The log file " + logPath_ + " cannot be opened (" + errorText(err) +
                         "). The program goes on without it.");
        } else {
            log_ = std::make_shared<LogWriter>(file, logPath_, [this](const std::string& text) { this->report(text); });
            log_->Start();
        }
    }
    if (!weighingsPath_.empty()) {
        int err = 0;
        weighingsFile_ = os::OpenLog(weighingsPath_, err);
        if (weighingsFile_ == os::kNone) {
            this->report("The " + weighingsName_ + " " + weighingsPath_ + " cannot be opened (" + errorText(err) +
                         "). The program goes on without it.");
        } else {
            uint64_t size = 0;
            std::time_t modified = 0;
            // A new file (or an empty one) starts with the header; records
            // appended to an earlier run's follow its own.
            if (os::SizeAndTime(weighingsPath_, size, modified) && size == 0)
                pendingRecords_ = options.weighingsHeader;
        }
    }

    writer_ = os::StartWriter("veltris-journal", [this] { run(); });
    // A new file's header is written now: records handed over later find
    // something pending and do not wake the writer themselves.
    if (!pendingRecords_.empty())
        os::Wake(wake_);
}

ReceiveRecorder::~ReceiveRecorder()
{
    ReceiveRecorder* self = this;
    gActive.compare_exchange_strong(self, nullptr);
    if (writer_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        os::Wake(wake_);
        writer_.join();
    }
    if (log_)
        log_->Stop(kLogEndWaitMs);
    for (os::Handle h : {journalFile_, weighingsFile_, wake_, signalAck_})
        if (h != os::kNone)
            os::Close(h);
}

void ReceiveRecorder::Received(std::string_view bytes)
{
    if (bytes.empty())
        return;
    bool wake = false;
    {
        EndingSignalsHeld held;
        std::lock_guard<std::mutex> lock(mutex_);
        if (overflowed_ || stop_)
            return;
        if (pending_.size() + bytes.size() > kMostBehind) {
            overflowed_ = true;
            std::string().swap(pending_);
            wake = true;
        } else {
            // The writer is woken when there is something new for it; while
            // it has not taken the last bytes, it is awake already.
            const size_t had = pending_.size();
            wake = (had == 0 && !resting_) || (had < kWakeAt && had + bytes.size() >= kWakeAt);
            pending_.append(bytes);
        }
    }
    if (wake)
        os::Wake(wake_);
}

void ReceiveRecorder::Weighed(std::string_view record)
{
    bool wake = false;
    {
        EndingSignalsHeld held;
        std::lock_guard<std::mutex> lock(mutex_);
        if (overflowed_ || stop_ || weighingsPath_.empty())
            return;
        if (pendingRecords_.size() + record.size() > kMostBehind) {
            overflowed_ = true;
            std::string().swap(pending_);
            std::string().swap(pendingRecords_);
            wake = true;
        } else {
            wake = pendingRecords_.empty() && pending_.empty() && !resting_;
            pendingRecords_.append(record);
        }
    }
    if (wake)
        os::Wake(wake_);
}

void ReceiveRecorder::Weighed(const Weighing& weighing)
{
    if (KeepsWeighings())
        Weighed(CsvRecord(weighing, weighingsLayout_));
}

void ReceiveRecorder::Corrected(const Weighing& weighing)
{
    if (KeepsWeighings() && weighingsLayout_ == CsvLayout::Full)
        Weighed(CsvCorrection(weighing, WallClock::now()));
}

void ReceiveRecorder::nothingToRecover()
{
    {
        EndingSignalsHeld held;
        std::lock_guard<std::mutex> lock(mutex_);
        // Bytes not yet written belong to the journal no more; the log
        // still wants them.
        emptyJournal_ = true;
        journalSkip_ = pending_.size();
    }
    os::Wake(wake_);
}

void ReceiveRecorder::FlushOnEndingSignals()
{
    gActive.store(this);
    SetEndingHook(EndingHook::FlushRecording, EndingKind::Asked, flushForEndingSignal);
    InstallEndingSignalHandler();
}

void ReceiveRecorder::Flush()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (stop_)
        return;
    const uint64_t want = ++flushWanted_;
    os::Wake(wake_);
    flushed_.wait(lock, [&] { return flushDone_ >= want; });
    lock.unlock();
    if (log_)
        log_->Drain(kLogFlushWaitMs);
}

void ReceiveRecorder::Finish()
{
    ReceiveRecorder* self = this;
    gActive.compare_exchange_strong(self, nullptr);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        finished_ = true;
    }
    os::Wake(wake_);
    if (writer_.joinable())
        writer_.join();
    if (journalFile_ != os::kNone) {
        os::RemoveAndClose(journalFile_, journalPath_);
        journalFile_ = os::kNone;
    }
    if (log_)
        log_->Stop(kLogEndWaitMs);
    if (weighingsFile_ != os::kNone) {
        os::Close(weighingsFile_);
        weighingsFile_ = os::kNone;
    }
}

void ReceiveRecorder::report(const std::string& text)
{
    if (!report_)
        return;
    // Told on the thread that made the recorder, from its event loop.
    QMetaObject::invokeMethod(context_.get(), [fn = report_, text] { fn(text); }, Qt::QueuedConnection);
}

void ReceiveRecorder::failJournal(const std::string& what, int err)
{
    report("Received bytes can no longer be kept on disk until they are saved: the journal " + journalPath_ +
           " cannot be " + what + " (" + errorText(err) + "). The program goes on without it.");
    // The file stays, locked, with what it holds, and is still emptied when
    // the transcript is saved or cleared; nothing more is written to it.
    journalWritable_ = false;
}

void ReceiveRecorder::failWeighings(const std::string& what, int err)
{
    report("The " + weighingsName_ + " " + weighingsPath_ + " cannot be " + what + " (" + errorText(err) +
           "). Weighings are no longer written to it.");
    os::Close(weighingsFile_);
    weighingsFile_ = os::kNone;
    weighingsDirty_ = false;
}

void ReceiveRecorder::writeOut(std::string_view batch, size_t journalSkip, std::string_view records)
{
    if (!records.empty() && weighingsFile_ != os::kNone) {
        if (int err = os::WriteAll(weighingsFile_, records.data(), records.size()))
            failWeighings("written", err);
        else
            weighingsDirty_ = true;
    }
    if (batch.empty())
        return;
    if (journalFile_ != os::kNone && journalWritable_ && journalSkip < batch.size()) {
        std::string kept;
        const std::string_view journal = TranscriptBytes(batch.substr(journalSkip), kept);
        if (int err = os::WriteAll(journalFile_, journal.data(), journal.size()))
            failJournal("written", err);
        else
            journalDirty_ = true;
    }
}

void ReceiveRecorder::sync()
{
    if (journalDirty_ && journalFile_ != os::kNone)
        if (int err = os::SyncData(journalFile_); err && journalWritable_)
            failJournal("written", err);
    journalDirty_ = false;
    if (weighingsDirty_ && weighingsFile_ != os::kNone)
        if (int err = os::SyncData(weighingsFile_))
            failWeighings("written", err);
    weighingsDirty_ = false;
}

void ReceiveRecorder::run()
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point syncDue;
    Clock::time_point restUntil;
    bool resting = false;
    std::string batch;
    std::string records;
    bool overflowTold = false;
    auto dirty = [this] { return journalDirty_ || weighingsDirty_; };
    for (;;) {
        int timeout = -1;
        if (dirty())
            timeout = static_cast<int>(std::max<int64_t>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(syncDue - Clock::now()).count() + 1));
        if (resting) {
            const int rest = static_cast<int>(std::max<int64_t>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(restUntil - Clock::now()).count() + 1));
            timeout = timeout < 0 ? rest : std::min(timeout, rest);
        }
        os::WaitForWake(wake_, timeout);
        // Taken before the bytes: whatever the receive path had handed over
        // when the signal came is in this batch.
        const bool signalled = gActive.load() == this && gSignalFlush.exchange(false);
        bool emptyJournal, stop, overflowed;
        size_t journalSkip;
        uint64_t flushWant;
        batch.clear();
        records.clear();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            batch.swap(pending_);
            records.swap(pendingRecords_);
            // Bytes taken: rest a moment, and take what has come then
            // without being woken. Nothing taken: the next bytes wake it.
            resting_ = (!batch.empty() || !records.empty()) && !stop_;
            resting = resting_;
            emptyJournal = emptyJournal_;
            emptyJournal_ = false;
            journalSkip = journalSkip_;
            journalSkip_ = 0;
            stop = stop_;
            overflowed = overflowed_;
            flushWant = flushWanted_;
        }
        if (overflowed && !overflowTold) {
            overflowTold = true;
            report("The disk does not keep up with the bytes received: the journal, the log file and the weighings "
                   "file are given up. The program goes on without them.");
            journalWritable_ = false;
            if (log_)
                log_->Stop(0);
            if (weighingsFile_ != os::kNone) {
                os::Close(weighingsFile_);
                weighingsFile_ = os::kNone;
                weighingsDirty_ = false;
            }
        }
        const bool wasClean = !dirty();
        if (emptyJournal && journalFile_ != os::kNone) {
            if (int err = os::Empty(journalFile_)) {
                if (journalWritable_)
                    failJournal("emptied", err);
            } else {
                journalDirty_ = true;
            }
        }
        if (resting)
            restUntil = Clock::now() + kRest;
        writeOut(batch, journalSkip, records);
        if (log_)
            log_->Take(batch);
        if (wasClean && dirty())
            syncDue = Clock::now() + kSyncAfter;
        if (dirty() && (Clock::now() >= syncDue || flushWant > flushDone_ || signalled || stop))
            sync();
        if (signalled && log_)
            log_->Drain(kLogEndWaitMs);
        if (flushWant > flushDone_) {
            std::lock_guard<std::mutex> lock(mutex_);
            flushDone_ = flushWant;
        }
        flushed_.notify_all();
        if (signalled)
            os::Wake(signalAck_);
        if (stop)
            break;
    }
    // Whoever waits for a flush is let go.
    std::lock_guard<std::mutex> lock(mutex_);
    flushDone_ = flushWanted_;
    flushed_.notify_all();
}

} // namespace veltris
