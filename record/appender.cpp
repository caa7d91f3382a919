#include "record/appender.h"

#include "platform/signals.h"

#include <algorithm>
#include <chrono>

namespace veltris {

namespace os = journal_os;

namespace {

using Clock = std::chrono::steady_clock;

// Written bytes reach the disk within this time.
constexpr auto kSyncAfter = std::chrono::milliseconds(500);
// After writing, the writer gathers what comes for this long before it
// writes again: a few writes a second instead of one per hand-off.
constexpr auto kRest = std::chrono::milliseconds(100);
// While the writer rests, this much gathered wakes it all the same: in a
// flood the bytes go out in pieces that stay in the processor's cache
// instead of piling up for the whole rest.
constexpr size_t kWakeAt = size_t(256) << 10;
// A pipe takes a write of this many bytes whole or not at all.
constexpr size_t kPipeWhole = 4096;
// How long the end waits for a writer held in a write to a pipe once it is
// told to give it up.
constexpr auto kEndWait = std::chrono::milliseconds(200);

int msUntil(Clock::time_point t)
{
    return static_cast<int>(
        std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count() + 1));
}

} // namespace

Appender::Appender(Options options, Report report)
    : o_(std::move(options)), report_(std::move(report)), file_(o_.file)
{
    wake_ = os::MakeWake();
    cancel_ = os::MakeWake();
    ack_ = os::MakeWake();
    plain_ = os::IsPlainFile(file_);
    waitsWhole_ = plain_;
    if (o_.followsPath)
        identity_ = os::IdentityOf(file_);
}

Appender::~Appender()
{
    for (os::Handle h : {file_, wake_, cancel_, ack_})
        if (h != os::kNone)
            os::Close(h);
}

void Appender::Start()
{
    // The thread holds the appender: a write the system does not give up
    // may keep it after the recorder has gone.
    thread_ = os::StartWriter(o_.thread, [self = shared_from_this()] { self->run(); });
}

bool Appender::Take(std::string_view bytes)
{
    if (bytes.empty())
        return true;
    bool wake = false;
    bool behind = false;
    {
        EndingSignalsHeld held;
        std::lock_guard<std::mutex> lock(mutex_);
        if (over_ || stop_)
            return !over_;
        // Behind: what was taken and is not written yet, the batch in the
        // writer's hands included.
        if (takenTotal_ + bytes.size() - doneTotal_ > o_.mostBehind) {
            over_ = true;
            behind = true;
            std::string().swap(pending_);
        } else {
            // Woken when there is something new for it; while it has not
            // taken the last bytes, it is awake already.
            const size_t had = pending_.size();
            wake = (had == 0 && !resting_) || (had < kWakeAt && had + bytes.size() >= kWakeAt);
            pending_.append(bytes);
            takenTotal_ += bytes.size();
        }
    }
    if (behind) {
        tell(o_.texts.behind);
        os::Wake(cancel_);
        os::Wake(wake_);
        return false;
    }
    if (wake)
        os::Wake(wake_);
    return true;
}

void Appender::Empty()
{
    {
        EndingSignalsHeld held;
        std::lock_guard<std::mutex> lock(mutex_);
        emptyWanted_ = true;
        doneTotal_ += pending_.size();
        pending_.clear();
    }
    os::Wake(wake_);
}

void Appender::Drain(int ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (ended_)
        return;
    const uint64_t want = ++flushWanted_;
    os::Wake(wake_);
    auto done = [&] { return flushDone_ >= want || ended_; };
    if (waitsWhole_ || ms < 0)
        drained_.wait(lock, done);
    else
        drained_.wait_for(lock, std::chrono::milliseconds(ms), done);
}

void Appender::Stop(int ms, bool remove)
{
    Drain(ms);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        silent_ = true;
        remove_ = remove;
    }
    os::Wake(cancel_);
    os::Wake(wake_);
    if (!thread_.joinable())
        return;
    std::unique_lock<std::mutex> lock(mutex_);
    const bool ended = waitsWhole_ || drained_.wait_for(lock, kEndWait, [&] { return ended_; });
    lock.unlock();
    if (ended)
        thread_.join();
    else
        thread_.detach();
}

bool Appender::GivenUp() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return over_;
}

void Appender::AskEndingFlush()
{
    endingFlush_.store(true);
    os::Wake(wake_);
}

void Appender::WaitEndingFlush(int ms) { os::WaitForAnswer(ack_, ms); }

void Appender::tell(const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!silent_ && report_)
        report_(text);
}

void Appender::fail(const std::string& what, int err)
{
    if (!writable_)
        return;
    writable_ = false;
    tell(o_.texts.cannot + what + " (" + os::ErrorText(err) + ")" + o_.texts.gaveUp);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        over_ = true;
        std::string().swap(pending_);
    }
    if (!o_.keepOnFailure && file_ != os::kNone) {
        os::Close(file_);
        file_ = os::kNone;
    }
}

void Appender::follow()
{
    int err = 0;
    if (letGo_) {
        // Let go while idle: opened again at the name, whatever is there now.
        letGo_ = false;
        const os::Handle file = o_.records ? os::OpenRecords(o_.path, err) : os::OpenLog(o_.path, err);
        if (file == os::kNone)
            fail("opened again", err);
        else {
            // Another file, or one made anew at the name: one that is only
            // appended to never shrinks (and a new file may be given the
            // number of a removed one).
            uint64_t size = 0;
            os::SizeOf(file, size);
            followed(file, size < leftAt_);
        }
        return;
    }
    if (!plain_)
        return;
    const os::AtPath at = os::FileAtPath(file_, o_.path);
    if (at == os::AtPath::Same)
        return;
    // A removed file goes first: where the system keeps its name until the
    // last handle goes, no new file can be made at the name before.
    if (at == os::AtPath::Missing) {
        os::Close(file_);
        file_ = os::kNone;
    }
    const os::Handle file = o_.records ? os::OpenRecords(o_.path, err) : os::OpenLog(o_.path, err);
    if (file == os::kNone) {
        if (file_ == os::kNone)
            fail("opened again", err);
        return; // a replaced one: tried again before the next write, the old file meanwhile
    }
    if (file_ != os::kNone)
        os::Close(file_);
    followed(file, true); // another file, though it may have the removed one's number
}

void Appender::followed(os::Handle file, bool other)
{
    file_ = file;
    plain_ = os::IsPlainFile(file_);
    const std::string identity = os::IdentityOf(file_);
    if ((other || identity != identity_) && !followTold_) {
        followTold_ = true;
        tell(o_.texts.followed);
    }
    identity_ = identity;
}

int Appender::write(std::string_view bytes)
{
    return os::WriteUnlessCancelled(file_, bytes.data(), bytes.size(), cancel_);
}

int Appender::writeRecords(std::string_view bytes)
{
    if (!plain_) {
        // A pipe or a terminal: the header first, then pieces that end with
        // a record and that the pipe takes whole, so that giving up never
        // leaves half a record in it.
        std::string first;
        if (!headerDone_) {
            headerDone_ = true;
            first = o_.header + std::string(bytes);
            bytes = first;
        }
        while (!bytes.empty()) {
            size_t n = bytes.size();
            if (n > kPipeWhole) {
                const size_t end = bytes.rfind('\n', kPipeWhole - 1);
                n = end != std::string_view::npos ? end + 1 : std::min(bytes.size(), bytes.find('\n') + 1);
            }
            if (int err = os::WriteUnlessCancelled(file_, bytes.data(), n, cancel_))
                return err;
            bytes.remove_prefix(n);
        }
        return 0;
    }
    // A plain file, under the lock other programs appending take too.
    if (int err = os::LockRecords(file_))
        return err;
    uint64_t size = 0;
    int err = os::SizeOf(file_, size);
    std::string lead;
    char last = '\n';
    if (err == 0 && size == 0)
        lead = o_.header;
    else if (err == 0 && os::ByteAt(file_, size - 1, last) == 0 && last != '\n')
        lead = "\r\n"; // the last record was cut off (by another program): a line of its own
    std::string joined;
    if (!lead.empty()) {
        joined = lead + std::string(bytes);
        bytes = joined;
    }
    size_t written = 0;
    if (err == 0)
        err = os::WriteUnlessCancelled(file_, bytes.data(), bytes.size(), cancel_, &written);
    if (err != 0 && written > 0) {
        // Cut back to the last whole record.
        const size_t end = bytes.substr(0, written).rfind('\n');
        const size_t keep = end == std::string_view::npos ? 0 : end + 1;
        if (keep != written)
            os::CutTo(file_, size + keep);
    }
    os::UnlockRecords(file_);
    return err;
}

void Appender::run()
{
    Clock::time_point syncDue;
    Clock::time_point restUntil;
    bool resting = false;
    bool dirty = false;
    std::string batch;
    std::string scratch;
    if (os::kLetGoWhenIdle && o_.followsPath && plain_) {
        os::SizeOf(file_, leftAt_);
        os::Close(file_);
        file_ = os::kNone;
        letGo_ = true;
    }
    for (;;) {
        int timeout = dirty ? msUntil(syncDue) : -1;
        if (resting)
            timeout = timeout < 0 ? msUntil(restUntil) : std::min(timeout, msUntil(restUntil));
        os::WaitForWake(wake_, timeout);
        // Before the bytes are taken: whatever had been handed over when
        // the signal came is in this batch.
        const bool signalled = endingFlush_.exchange(false);
        if (signalled && o_.beforeEndingFlush)
            o_.beforeEndingFlush();
        bool stop, over, empty;
        uint64_t upTo, flushWant;
        batch.clear();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            batch.swap(pending_);
            upTo = takenTotal_;
            // Bytes taken: rest a moment, and take what has come then
            // without being woken. Nothing taken: the next bytes wake it.
            resting_ = !batch.empty() && !stop_;
            resting = resting_;
            stop = stop_;
            over = over_;
            empty = emptyWanted_;
            emptyWanted_ = false;
            flushWant = flushWanted_;
        }
        const bool wasClean = !dirty;
        if (empty && file_ != os::kNone) {
            if (int err = os::Empty(file_))
                fail("emptied", err);
            else
                dirty = true;
        }
        if (resting)
            restUntil = Clock::now() + kRest;
        if (!over && writable_ && !batch.empty() && (file_ != os::kNone || letGo_)) {
            const std::string_view out = o_.shape ? o_.shape(batch, scratch) : std::string_view(batch);
            if (o_.followsPath)
                follow();
            const int err = file_ == os::kNone ? 0 : o_.records ? writeRecords(out) : write(out);
            if (err == os::kCancelled)
                writable_ = false; // given up: behind, or the end
            else if (err)
                fail("written", err);
            else
                dirty = true;
        }
        if (wasClean && dirty)
            syncDue = Clock::now() + kSyncAfter;
        if (dirty && file_ != os::kNone &&
            (Clock::now() >= syncDue || flushWant > flushDone_ || signalled || stop)) {
            dirty = false;
            if (int err = os::SyncData(file_))
                fail("written", err);
        }
        if (os::kLetGoWhenIdle && o_.followsPath && plain_ && !dirty && !stop && file_ != os::kNone &&
            writable_) {
            leftAt_ = 0;
            os::SizeOf(file_, leftAt_);
            os::Close(file_);
            file_ = os::kNone;
            letGo_ = true;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            doneTotal_ = std::max(doneTotal_, upTo);
            flushDone_ = std::max(flushDone_, flushWant);
            if (stop)
                ended_ = true;
        }
        drained_.notify_all();
        if (signalled)
            os::Wake(ack_);
        if (stop)
            break;
    }
    // The file is closed (or removed) at once, not when the last holder
    // lets go.
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_ != os::kNone) {
        if (remove_)
            os::RemoveAndClose(file_, o_.path);
        else
            os::Close(file_);
        file_ = os::kNone;
    }
}

} // namespace veltris
