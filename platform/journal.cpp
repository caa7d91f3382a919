#include "platform/journal.h"

#include "platform/journal_os.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>

// The recorder's rules: what goes to the journal and to the log, and when;
// how far the writer may fall behind; what an ending signal waits for; which
// journals recovery takes and the names it gives them. The system calls are
// journal_os's (journal_posix.cpp, journal_win32.cpp).

namespace veltris {

namespace os = journal_os;

namespace {

constexpr const char* kSuffix = ".journal";
// A journal being made: not yet locked, so never taken for an orphan.
constexpr const char* kNewSuffix = ".journal-new";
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

std::string errorText(int err) { return os::ErrorText(err); }

bool endsWith(const std::string& s, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// A time as the journals' names give it, local time.
std::string stampOf(std::time_t t)
{
    std::tm tm {};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

bool isStamp(const std::string& s)
{
    if (s.size() < 15 || s[8] != '-')
        return false;
    for (size_t i = 0; i < 15; ++i)
        if (i != 8 && (s[i] < '0' || s[i] > '9'))
            return false;
    return true;
}

std::atomic<ReceiveRecorder*> gActive{nullptr};
// Set by an ending signal for the active recorder's writer.
std::atomic<bool> gSignalFlush{false};
std::atomic<bool> gSignalFlushing{false};

} // namespace

// Asks the active recorder's writer to write and flush everything handed to
// it, and waits for it a while. Only async-signal-safe calls.
void FlushForEndingSignal()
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

// ------------------------------------------------------------ the recorder

ReceiveRecorder::ReceiveRecorder(const Options& options, Report report)
    : logPath_(options.logPath), weighingsPath_(options.weighingsPath), report_(std::move(report)),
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
            const std::string base = options.journalFolder + os::kSeparator + stampOf(std::time(nullptr)) + "-" +
                                     std::to_string(os::ProcessId()) + "-" + std::to_string(counter++);
            const os::Handle file = os::CreateJournal(base + kNewSuffix, base + kSuffix, err);
            if (file != os::kNone) {
                journalFile_ = file;
                journalPath_ = base + kSuffix;
            }
        }
        if (err != 0)
            this->report("Received bytes cannot be kept on disk until they are saved: the journal in " +
                         options.journalFolder + " cannot be created (" + errorText(err) +
                         "). The program goes on without it.");
    }
    if (!logPath_.empty()) {
        int err = 0;
        logFile_ = os::OpenLog(logPath_, err);
        if (logFile_ == os::kNone)
            this->report("The log file " + logPath_ + " cannot be opened (" + errorText(err) +
                         "). The program goes on without it.");
    }
    if (!weighingsPath_.empty()) {
        int err = 0;
        weighingsFile_ = os::OpenLog(weighingsPath_, err);
        if (weighingsFile_ == os::kNone) {
            this->report("The weighings file " + weighingsPath_ + " cannot be opened (" + errorText(err) +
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

    writer_ = os::StartWriter([this] { run(); });
}

ReceiveRecorder::~ReceiveRecorder()
{
    if (gActive.load() == this)
        SetActiveRecorder(nullptr);
    if (writer_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        os::Wake(wake_);
        writer_.join();
    }
    for (os::Handle h : {journalFile_, logFile_, weighingsFile_, wake_, signalAck_})
        if (h != os::kNone)
            os::Close(h);
}

void ReceiveRecorder::Received(std::string_view bytes)
{
    if (bytes.empty())
        return;
    bool wake = false;
    {
        os::EndingSignalsHeld held;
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
        os::EndingSignalsHeld held;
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

void ReceiveRecorder::TranscriptSafe()
{
    {
        os::EndingSignalsHeld held;
        std::lock_guard<std::mutex> lock(mutex_);
        // Bytes not yet written belong to the journal no more; the log
        // still wants them.
        emptyJournal_ = true;
        journalSkip_ = pending_.size();
    }
    os::Wake(wake_);
}

void ReceiveRecorder::Flush()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (stop_)
        return;
    const uint64_t want = ++flushWanted_;
    os::Wake(wake_);
    flushed_.wait(lock, [&] { return flushDone_ >= want; });
}

void ReceiveRecorder::Finish()
{
    if (gActive.load() == this)
        SetActiveRecorder(nullptr);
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
    if (logFile_ != os::kNone) {
        os::Close(logFile_);
        logFile_ = os::kNone;
    }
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
    // the transcript is safe; nothing more is written to it.
    journalWritable_ = false;
}

void ReceiveRecorder::failLog(const std::string& what, int err)
{
    report("The log file " + logPath_ + " cannot be " + what + " (" + errorText(err) + "). Logging has stopped.");
    os::Close(logFile_);
    logFile_ = os::kNone;
    logDirty_ = false;
}

void ReceiveRecorder::failWeighings(const std::string& what, int err)
{
    report("The weighings file " + weighingsPath_ + " cannot be " + what + " (" + errorText(err) +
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
        std::string_view journal = batch.substr(journalSkip);
        if (journal.find('\0') != std::string_view::npos) {
            kept.reserve(batch.size());
            for (char c : journal)
                if (c != '\0')
                    kept += c;
            journal = kept;
        }
        if (int err = os::WriteAll(journalFile_, journal.data(), journal.size()))
            failJournal("written", err);
        else
            journalDirty_ = true;
    }
    if (logFile_ != os::kNone) {
        if (int err = os::WriteAll(logFile_, batch.data(), batch.size()))
            failLog("written", err);
        else
            logDirty_ = true;
    }
}

void ReceiveRecorder::sync()
{
    if (journalDirty_ && journalFile_ != os::kNone)
        if (int err = os::SyncData(journalFile_); err && journalWritable_)
            failJournal("written", err);
    journalDirty_ = false;
    if (logDirty_ && logFile_ != os::kNone)
        if (int err = os::SyncData(logFile_))
            failLog("written", err);
    logDirty_ = false;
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
    auto dirty = [this] { return journalDirty_ || logDirty_ || weighingsDirty_; };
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
            if (logFile_ != os::kNone) {
                os::Close(logFile_);
                logFile_ = os::kNone;
                logDirty_ = false;
            }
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
        if (wasClean && dirty())
            syncDue = Clock::now() + kSyncAfter;
        if (dirty() && (Clock::now() >= syncDue || flushWant > flushDone_ || signalled || stop))
            sync();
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

void SetActiveRecorder(ReceiveRecorder* recorder) { gActive.store(recorder); }

void RecordReceived(std::string_view bytes)
{
    if (ReceiveRecorder* r = gActive.load())
        r->Received(bytes);
}

void RecordWeighing(std::string_view record)
{
    if (ReceiveRecorder* r = gActive.load())
        r->Weighed(record);
}

bool RecordingWeighings()
{
    ReceiveRecorder* r = gActive.load();
    return r && r->KeepsWeighings();
}

void RecordTranscriptSafe()
{
    if (ReceiveRecorder* r = gActive.load())
        r->TranscriptSafe();
}

// ------------------------------------------------------------ recovery

namespace {

// Moves the journal open as `file` to a new name in `workFolder`; the name,
// or "" with `err` set.
std::string moveJournal(os::Handle file, const std::string& path, const std::string& stamp,
                        const std::string& workFolder, int& err)
{
    for (int k = 1; k < 1000; ++k) {
        const std::string dest = workFolder + os::kSeparator + "veltris-recovered-" + stamp +
                                 (k > 1 ? "-" + std::to_string(k) : std::string()) + ".txt";
        switch (os::MoveNoReplace(file, path, dest, err)) {
        case os::Moved::Done: return dest;
        case os::Moved::Exists: continue;
        case os::Moved::Failed: return {};
        }
    }
    return {}; // `err` says the last name was taken
}

} // namespace

JournalRecovery RecoverJournals(const std::string& journalFolder, const std::string& workFolder)
{
    JournalRecovery out;
    if (journalFolder.empty())
        return out;
    std::vector<std::string> names;
    for (const std::string& name : os::NamesIn(journalFolder))
        if (endsWith(name, kSuffix))
            names.push_back(name);
    std::sort(names.begin(), names.end());
    const std::string intro = "The transcript of an earlier run that ended without being saved is in ";
    for (const std::string& name : names) {
        const std::string path = journalFolder + os::kSeparator + name;
        const os::Claim claim = os::ClaimJournal(path);
        if (claim.state == os::Claim::State::Unreadable)
            out.problems.push_back(intro + path + ", but it cannot be read (" + errorText(claim.err) +
                                   "). It is left there.");
        // A journal that a running program holds is that program's.
        if (claim.state != os::Claim::State::Claimed)
            continue;
        if (claim.size == 0) {
            os::RemoveAndClose(claim.file, path); // nothing was left unsaved
            continue;
        }
        std::string stamp = name.substr(0, std::min<size_t>(15, name.size()));
        if (!isStamp(stamp))
            stamp = stampOf(claim.modified);
        int err = 0;
        const std::string dest = moveJournal(claim.file, path, stamp, workFolder, err);
        if (dest.empty())
            out.problems.push_back(intro + path + ", but it cannot be moved to " + workFolder + " (" +
                                   errorText(err) + "). It is left there.");
        else
            out.recovered.push_back({dest, claim.size});
        os::Close(claim.file);
    }
    // Journals of programs killed while they were being made hold nothing.
    for (const std::string& name : os::NamesIn(journalFolder)) {
        const std::string path = journalFolder + os::kSeparator + name;
        uint64_t size = 0;
        std::time_t modified = 0;
        if (endsWith(name, kNewSuffix) && os::SizeAndTime(path, size, modified) && size == 0 &&
            modified < std::time(nullptr) - 60)
            os::Remove(path);
    }
    return out;
}

} // namespace veltris
