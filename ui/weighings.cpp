#include "ui/weighings.h"

#include "link/weighing_text.h"
#include "platform/journal.h"
#include "link/serial_device.h"

#include <QMetaObject>
#include <QObject>

namespace veltris {

WeighingList::WeighingList() : taker_(std::make_unique<QObject>())
{
    feed_.OnWeighing = [this](Weighing&& w) {
        if (RecordingWeighings())
            RecordWeighing(CsvRecord(w));
        weighed_.push_back(std::move(w));
    };
}

WeighingList::~WeighingList()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    // The thread reads what it still has first: its weighings reach the file.
    if (thread_.joinable())
        thread_.join();
}

void WeighingList::read(std::string_view bytes, const std::vector<ArrivalMark>& arrivals, unsigned opening,
                        WallClock::time_point at, bool everyStable, Made& made)
{
    if (opening != opening_) {
        feed_.Reset();
        opening_ = opening;
    }
    feed_.rule.everyStable = everyStable;
    weighed_.clear();
    made.reading = feed_.Received(bytes, arrivals, at);
    if (made.reading) {
        made.lastReading = feed_.LastReading();
        made.lastTime = feed_.LastTime();
    }
    made.weighings = std::move(weighed_);
    weighed_ = {};
}

void WeighingList::Received(std::string_view bytes, const std::vector<ArrivalMark>& arrivals, unsigned opening)
{
    // What the thread has made comes first, so that the list keeps the order
    // the bytes came in.
    takeMade();
    const WallClock::time_point now = WallClock::now();
    bool everyStable;
    {
        std::unique_lock lock(mutex_);
        everyStable = everyStable_;
        if (reading_ || !queue_.empty() || madeWaiting_ || bytes.size() > kReadAtOnce) {
            changed_.wait(lock, [&] { return queuedBytes_ < kMostBehind; });
            if (!thread_.joinable()) {
                try {
                    thread_ = std::thread([this] { readerLoop(); });
                } catch (const std::system_error&) {
                    // No thread to be had: read here, after whatever waits.
                }
            }
            if (thread_.joinable()) {
                queue_.push_back({std::string(bytes), arrivals, opening, now});
                queuedBytes_ += bytes.size();
                lock.unlock();
                changed_.notify_all();
                return;
            }
        }
        reading_ = true;
    }
    Made made;
    read(bytes, arrivals, opening, now, everyStable, made);
    {
        std::lock_guard lock(mutex_);
        reading_ = false;
    }
    changed_.notify_all();
    add(std::move(made));
}

void WeighingList::readerLoop()
{
    NameThisThread("veltris-weigh");
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stop_ || (!queue_.empty() && !reading_); });
        if (queue_.empty())
            return; // stopped, and nothing left to read
        Batch batch = std::move(queue_.front());
        queue_.pop_front();
        queuedBytes_ -= batch.bytes.size();
        reading_ = true;
        const bool everyStable = everyStable_;
        lock.unlock();
        changed_.notify_all(); // room for the handler's next bytes
        Made made;
        read(batch.bytes, batch.arrivals, batch.opening, batch.at, everyStable, made);
        lock.lock();
        reading_ = false;
        for (Weighing& w : made.weighings)
            made_.weighings.push_back(std::move(w));
        if (made.reading) {
            made_.reading = true;
            made_.lastReading = std::move(made.lastReading);
            made_.lastTime = made.lastTime;
        }
        madeWaiting_ = true;
        const bool post = !takePosted_ && !stop_;
        takePosted_ = takePosted_ || post;
        changed_.notify_all(); // Settle() may wait for this
        if (post)
            QMetaObject::invokeMethod(taker_.get(), [this] { takeMade(); }, Qt::QueuedConnection);
    }
}

void WeighingList::takeMade()
{
    Made made;
    {
        std::lock_guard lock(mutex_);
        takePosted_ = false;
        if (!madeWaiting_)
            return;
        made = std::move(made_);
        made_ = {};
        madeWaiting_ = false;
    }
    add(std::move(made));
}

void WeighingList::Settle()
{
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return queue_.empty() && !reading_; });
    }
    takeMade();
}

void WeighingList::add(Made&& made)
{
    for (Weighing& w : made.weighings) {
        const size_t dropping = items_.size() >= kKept ? items_.size() + 1 - kKept : 0;
        if (OnAdding)
            OnAdding(dropping);
        for (size_t i = 0; i < dropping; ++i)
            items_.pop_front();
        items_.push_back(std::move(w));
        if (OnAdded)
            OnAdded();
    }
    if (made.reading) {
        lastReading_ = std::move(made.lastReading);
        lastReadingTime_ = made.lastTime;
        if (OnReading)
            OnReading();
    }
}

void WeighingList::Clear()
{
    Settle();
    if (OnClearing)
        OnClearing();
    items_.clear();
    if (OnCleared)
        OnCleared();
}

void WeighingList::SetEveryStable(bool every)
{
    std::lock_guard lock(mutex_);
    everyStable_ = every;
}

bool WeighingList::EveryStable() const
{
    std::lock_guard lock(mutex_);
    return everyStable_;
}

} // namespace veltris
