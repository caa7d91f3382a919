#include "record/recorder.h"

#include "scale/reading.h"
#include "scale/weighing_text.h"
#include "platform/convert.h"
#include "platform/journal_os.h"
#include "platform/signals.h"
#include "record/appender.h"
#include "record/journal_names.h"

#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>

// The recorder's rules: what goes to the journal, the log and the weighings
// file, how far each may fall behind, what an ending signal waits for. How a
// file is appended to is record/appender.cpp's; the system calls are
// journal_os's (platform/journal_posix.cpp, platform/journal_win32.cpp).

namespace veltris {

namespace os = journal_os;

namespace {

// How far the journal may fall behind before it is given up.
constexpr size_t kJournalMostBehind = size_t(256) << 20;
// How far the log and the weighings file may: a pipe's reader that has
// paused this long is not coming back soon.
constexpr size_t kLogMostBehind = size_t(64) << 20;
constexpr size_t kWeighingsMostBehind = size_t(64) << 20;
constexpr size_t kReadingsMostBehind = size_t(64) << 20;
// How long an ending signal waits for the journal's, the weighings file's
// and the readings file's writers to flush.
constexpr int kSignalWaitMs = 5000;
// How long the program's end, a flush and an ending signal wait for a pipe.
constexpr int kPipeEndWaitMs = 500;
constexpr int kPipeFlushWaitMs = 1000;

// How the messages of a file the user named (--log, --csv, --readings)
// speak of it.
struct FileWords {
    const char* name;     // "log file"
    const char* received; // what it can fall behind: "the bytes received"
    const char* stopped;  // "Logging has stopped."
    const char* goesOn;   // after it was replaced: "logging goes on"
};
constexpr FileWords kLogWords{"log file", "the bytes received", "Logging has stopped.", "logging goes on"};
constexpr FileWords kWeighingsWords{"weighings file", "the weighings made", "Weighings are no longer written to it.",
                                    "the weighings go on"};
constexpr FileWords kReadingsWords{"readings file", "the readings received", "Readings are no longer written to it.",
                                   "the readings go on"};

// What a file the user named is written with: followed at its name, given
// up `mostBehind` behind, and told of in its words.
Appender::Options namedFile(const char* thread, const std::string& path, os::Handle file, size_t mostBehind,
                            const FileWords& w)
{
    Appender::Options o;
    o.thread = thread;
    o.path = path;
    o.file = file;
    o.mostBehind = mostBehind;
    o.followsPath = true;
    const std::string named = std::string("The ") + w.name + " " + path;
    o.texts.cannot = named + " cannot be ";
    o.texts.gaveUp = std::string(". ") + w.stopped;
    o.texts.behind = named + " cannot be written: it has fallen " + std::to_string(mostBehind >> 20) + " MiB behind " +
                     w.received + " (its reader does not take them). " + w.stopped;
    o.texts.followed = named + " was removed or replaced while the program ran: " + w.goesOn +
                       " at that name, appended to the file now there.";
    return o;
}

// The recorder an ending signal flushes (FlushOnEndingSignals): a signal
// handler reaches nothing else.
std::atomic<ReceiveRecorder*> gActive{nullptr};
std::atomic<bool> gSignalFlushing{false};

} // namespace

// Asks the active recorder's writers to write and flush everything handed to
// them, and waits for them a while. Only async-signal-safe calls: where the
// process has no ending thread of its own (a forked child), it runs in the
// signal's handler.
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
    Appender* const each[] = {r->journal_.get(), r->weighings_.get(), r->readings_.get(), r->log_.get()};
    for (Appender* a : each)
        if (a)
            a->AskEndingFlush();
    // One wait for all: they flush side by side. (The clock is
    // clock_gettime(), async-signal-safe.)
    const auto asked = std::chrono::steady_clock::now();
    for (Appender* a : each) {
        if (!a)
            continue;
        const int spent = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count());
        a->WaitEndingFlush(std::max(0, (a->WaitsWhole() ? kSignalWaitMs : kPipeEndWaitMs) - spent));
    }
}

ReceiveRecorder::ReceiveRecorder(const Options& options, Report report)
    : weighingsPath_(options.weighingsPath), weighingsLayout_(options.weighingsLayout), report_(std::move(report)),
      context_(std::make_unique<QObject>())
{
    auto tell = [this](const std::string& text) { this->report(text); };
    if (!options.journalFolder.empty()) {
        int err = os::MakeFolders(options.journalFolder);
        os::Handle file = os::kNone;
        if (err == 0) {
            // Made under a name no recovery looks at, locked, and only then
            // given its journal name: a starting program never takes a
            // journal that is just being made for an orphan.
            static std::atomic<unsigned> counter{0};
            const std::string base = options.journalFolder + os::kSeparator +
                                     journal_names::StampOf(std::time(nullptr)) + "-" +
                                     std::to_string(os::ProcessId()) + "-" + std::to_string(counter++);
            file = os::CreateJournal(base + journal_names::kNewSuffix, base + journal_names::kSuffix, err);
            if (file != os::kNone)
                journalPath_ = base + journal_names::kSuffix;
        }
        if (file == os::kNone) {
            this->report("Received bytes cannot be kept on disk until they are saved: the journal in " +
                         options.journalFolder + " cannot be created (" + os::ErrorText(err) +
                         "). The program goes on without it.");
        } else {
            Appender::Options o;
            o.thread = "veltris-journal";
            o.path = journalPath_;
            o.file = file;
            o.mostBehind = kJournalMostBehind;
            // The file stays, locked, with what it holds, and is still
            // emptied when the transcript is saved or cleared.
            o.keepOnFailure = true;
            o.shape = [](std::string_view batch, std::string& kept) { return TranscriptBytes(batch, kept); };
            o.texts.cannot = "Received bytes can no longer be kept on disk until they are saved: the journal " +
                             journalPath_ + " cannot be ";
            o.texts.gaveUp = ". The program goes on without it.";
            o.texts.behind = "The disk does not keep up with the bytes received: the journal " + journalPath_ +
                             " is given up. The program goes on without it.";
            journal_ = std::make_shared<Appender>(std::move(o), tell);
        }
    }
    // A file the user named that cannot be opened: said, and the program
    // goes on without it.
    const auto openFailed = [this](const FileWords& w, const std::string& path, int err) {
        this->report(std::string("The ") + w.name + " " + path + " cannot be opened (" + os::ErrorText(err) +
                     "). The program goes on without it.");
    };
    if (!options.logPath.empty()) {
        int err = 0;
        const os::Handle file = os::OpenLog(options.logPath, err);
        if (file == os::kNone) {
            openFailed(kLogWords, options.logPath, err);
        } else {
            log_ = std::make_shared<Appender>(
                namedFile("veltris-log", options.logPath, file, kLogMostBehind, kLogWords), tell);
        }
    }
    if (!options.weighingsPath.empty()) {
        int err = 0;
        const os::Handle file = os::OpenRecords(options.weighingsPath, err);
        if (file == os::kNone) {
            openFailed(kWeighingsWords, options.weighingsPath, err);
        } else {
            keepsWeighings_ = true;
            Appender::Options o =
                namedFile("veltris-csv", options.weighingsPath, file, kWeighingsMostBehind, kWeighingsWords);
            o.records = true;
            o.header = options.weighingsHeader;
            o.beforeEndingFlush = [this] { settleWaiting(); };
            weighings_ = std::make_shared<Appender>(std::move(o), tell);
        }
    }
    if (!options.readingsPath.empty()) {
        int err = 0;
        const os::Handle file = os::OpenRecords(options.readingsPath, err);
        if (file == os::kNone) {
            openFailed(kReadingsWords, options.readingsPath, err);
        } else {
            Appender::Options o =
                namedFile("veltris-readings", options.readingsPath, file, kReadingsMostBehind, kReadingsWords);
            o.records = true;
            o.header = ReadingsCsvHeader();
            // Whichever flushes first reads the hand-offs still waiting, for
            // both files.
            o.beforeEndingFlush = [this] { settleWaiting(); };
            readings_ = std::make_shared<Appender>(std::move(o), tell);
        }
    }
    for (Appender* a : {journal_.get(), log_.get(), weighings_.get(), readings_.get()})
        if (a)
            a->Start();
}

ReceiveRecorder::~ReceiveRecorder() { stopAll(false); }

void ReceiveRecorder::stopAll(bool finish)
{
    {
        // An ending under way has this recorder to flush: it is ended
        // before the recorder goes.
        EndingSignalsHeld held;
        ReceiveRecorder* self = this;
        gActive.compare_exchange_strong(self, nullptr);
    }
    if (stopped_)
        return;
    stopped_ = true;
    if (journal_)
        journal_->Stop(-1, finish);
    if (weighings_)
        weighings_->Stop(kPipeEndWaitMs);
    if (readings_)
        readings_->Stop(kPipeEndWaitMs);
    if (log_)
        log_->Stop(kPipeEndWaitMs);
}

void ReceiveRecorder::Received(std::string_view bytes)
{
    if (bytes.empty() || stopped_)
        return;
    if (journal_)
        journal_->Take(bytes);
    if (log_)
        log_->Take(bytes);
}

void ReceiveRecorder::handOver(Appender* file, size_t& handed, std::string_view record)
{
    if (!file || stopped_)
        return;
    EndingSignalsHeld held;
    std::lock_guard<std::mutex> lock(waitingMutex_);
    // A hand-off whose records a flush has written already.
    if (settledAhead_ > 0)
        return;
    ++handed;
    file->Take(record);
}

void ReceiveRecorder::Weighed(std::string_view record) { handOver(weighings_.get(), handedSince_, record); }

void ReceiveRecorder::Weighed(const Weighing& weighing)
{
    if (KeepsWeighings())
        Weighed(CsvRecord(weighing, weighingsLayout_));
}

void ReceiveRecorder::Corrected(const Weighing& weighing)
{
    // Not one of a hand-off's weighings: a correction is made by the user,
    // of a weighing already in the table.
    if (KeepsWeighings() && weighingsLayout_ == CsvLayout::Full && !stopped_)
        weighings_->Take(CsvCorrection(weighing, WallClock::now()));
}

void ReceiveRecorder::Read(const Reading& reading, WallClock::time_point time)
{
    if (readings_ && !stopped_)
        handOver(readings_.get(), readingsHandedSince_, ReadingCsvRecord(reading, time));
}

void ReceiveRecorder::Waiting(const std::shared_ptr<const WaitingBytes>& bytes, const WeighingReader& before)
{
    if ((!weighings_ && !readings_) || stopped_)
        return;
    EndingSignalsHeld held;
    std::lock_guard<std::mutex> lock(waitingMutex_);
    // After hand-offs a flush has read, the reading stands as that flush
    // left it.
    if (waiting_.empty() && settledAhead_ == 0) {
        waitingFrom_ = std::make_unique<WeighingReader>(before);
        waitingFrom_->feed.OnWeighing = nullptr;
        waitingFrom_->feed.OnEachReading = nullptr;
        handedSince_ = 0;
        readingsHandedSince_ = 0;
    }
    waiting_.push_back(bytes);
}

void ReceiveRecorder::ReadWaiting(const WeighingReader& after)
{
    if (!weighings_ && !readings_)
        return;
    EndingSignalsHeld held;
    std::lock_guard<std::mutex> lock(waitingMutex_);
    handedSince_ = 0;
    readingsHandedSince_ = 0;
    if (settledAhead_ > 0) {
        --settledAhead_;
        return;
    }
    if (waiting_.empty())
        return;
    waiting_.pop_front();
    if (!waiting_.empty()) {
        waitingFrom_ = std::make_unique<WeighingReader>(after);
        waitingFrom_->feed.OnWeighing = nullptr;
        waitingFrom_->feed.OnEachReading = nullptr;
    }
}

void ReceiveRecorder::settleWaiting()
{
    if (!weighings_ && !readings_)
        return;
    EndingSignalsHeld held;
    std::lock_guard<std::mutex> lock(waitingMutex_);
    if (waiting_.empty() || !waitingFrom_)
        return;
    // Read as the list reads them, from where its reading stood; the
    // weighings it has handed over of the first are there already.
    // The IDs and the checks are the copy's to give, as the list's reader
    // gives them.
    size_t skip = handedSince_;
    size_t skipReadings = readingsHandedSince_;
    std::string records;
    std::string readingRecords;
    waitingFrom_->feed.OnWeighing = [&](Weighing&& w) {
        waitingFrom_->Stamp(w);
        if (skip > 0)
            --skip;
        else
            records += CsvRecord(w, weighingsLayout_);
    };
    if (readings_)
        waitingFrom_->feed.OnEachReading = [&](const Reading& r, WallClock::time_point t) {
            if (skipReadings > 0)
                --skipReadings;
            else
                readingRecords += ReadingCsvRecord(r, t);
        };
    for (const auto& bytes : waiting_)
        waitingFrom_->Read(*bytes);
    waitingFrom_->feed.OnWeighing = nullptr;
    waitingFrom_->feed.OnEachReading = nullptr;
    if (weighings_)
        weighings_->Take(records);
    if (readings_)
        readings_->Take(readingRecords);
    settledAhead_ += waiting_.size();
    waiting_.clear();
    handedSince_ = 0;
    readingsHandedSince_ = 0;
}

void ReceiveRecorder::nothingToRecover()
{
    if (journal_)
        journal_->Empty();
}

void ReceiveRecorder::FlushOnEndingSignals()
{
    gActive.store(this);
    SetEndingHook(EndingHook::FlushRecording, EndingKind::Asked, flushForEndingSignal);
    InstallEndingSignalHandler();
}

void ReceiveRecorder::Flush()
{
    if (stopped_)
        return;
    settleWaiting();
    if (journal_)
        journal_->Drain(-1);
    if (weighings_)
        weighings_->Drain(kPipeFlushWaitMs);
    if (readings_)
        readings_->Drain(kPipeFlushWaitMs);
    if (log_)
        log_->Drain(kPipeFlushWaitMs);
}

void ReceiveRecorder::Finish() { stopAll(true); }

void ReceiveRecorder::report(const std::string& text)
{
    if (!report_)
        return;
    // Told on the thread that made the recorder, from its event loop.
    QMetaObject::invokeMethod(context_.get(), [fn = report_, text] { fn(text); }, Qt::QueuedConnection);
}

} // namespace veltris
