#include "scale/weighings.h"

#include <QMetaObject>
#include <QObject>

#include <chrono>

namespace veltris {

namespace {
// How long one read from the event loop goes on: the window stays lively
// while a flood's lines are read.
constexpr auto kReadSlice = std::chrono::milliseconds(4);
} // namespace

WeighingList::WeighingList() : reader_(std::make_unique<QObject>())
{
    feed_.OnWeighing = [this](Weighing&& w) {
        if (recording_)
            recording_->Weighed(w);
        const size_t dropping = items_.size() >= kKept ? items_.size() + 1 - kKept : 0;
        if (OnAdding)
            OnAdding(dropping);
        for (size_t i = 0; i < dropping; ++i)
            items_.pop_front();
        items_.push_back(std::move(w));
        if (OnAdded)
            OnAdded();
        if (OnWeighed)
            OnWeighed(items_.back());
    };
}

WeighingList::~WeighingList()
{
    // The window is gone by now; the file still takes the weighings.
    OnReading = nullptr;
    OnAdding = nullptr;
    OnAdded = nullptr;
    OnWeighed = nullptr;
    Settle();
}

void WeighingList::read(std::string_view bytes, const std::vector<ArrivalMark>& arrivals, unsigned opening,
                        WallClock::time_point at)
{
    if (opening != opening_) {
        feed_.Reset();
        opening_ = opening;
    }
    if (feed_.Received(bytes, arrivals, at) && OnReading)
        OnReading();
}

void WeighingList::Received(std::string_view bytes, const std::vector<ArrivalMark>& arrivals, unsigned opening)
{
    const WallClock::time_point now = WallClock::now();
    if (waiting_.empty() && bytes.size() <= kReadAtOnce) {
        read(bytes, arrivals, opening, now);
        return;
    }
    if (waitingBytes_ + bytes.size() > kMostWaiting)
        Settle();
    waiting_.push_back({std::string(bytes), arrivals, opening, now});
    waitingBytes_ += bytes.size();
    postRead();
}

void WeighingList::postRead()
{
    if (readPosted_)
        return;
    readPosted_ = true;
    QMetaObject::invokeMethod(reader_.get(), [this] {
        readPosted_ = false;
        const auto until = std::chrono::steady_clock::now() + kReadSlice;
        while (!waiting_.empty() && std::chrono::steady_clock::now() < until)
            readFirstWaiting();
        if (!waiting_.empty())
            postRead();
    }, Qt::QueuedConnection);
}

void WeighingList::readFirstWaiting()
{
    const Batch batch = std::move(waiting_.front());
    waiting_.pop_front();
    waitingBytes_ -= batch.bytes.size();
    read(batch.bytes, batch.arrivals, batch.opening, batch.at);
}

void WeighingList::Settle()
{
    while (!waiting_.empty())
        readFirstWaiting();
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

} // namespace veltris
