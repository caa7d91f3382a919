/*
 * Runs received bytes through one WeighingReader and passes each weighing to the recording, the
 * kept list and the callbacks. Received reads a small hand-off on the spot and queues a large one,
 * which postRead works off in slices; Settle empties the queue at once. Both ways end in
 * WeighingReader::Read, whose feed calls the lambdas set in the constructor. Hand-offs must be
 * read in order, as the reader carries an unfinished line from one to the next.
 */
#include "scale/weighings.h"

#include "platform/signals.h"
#include "scale/decimal.h"
#include "scale/sample_id.h"

#include <QMetaObject>
#include <QObject>

#include <chrono>

namespace veltris {

namespace {
// How long one read from the event loop goes on: the window stays lively
// while a flood's lines are read.
constexpr auto kReadSlice = std::chrono::milliseconds(4);
} // namespace

bool WeighingReader::Read(std::string_view bytes, const std::vector<ArrivalMark>& arrivals, unsigned from,
                          WallClock::time_point at)
{
    if (from != opening) {
        feed.Reset();
        opening = from;
    }
    return feed.Received(bytes, arrivals, at);
}

void WeighingReader::Stamp(Weighing& w)
{
    w.check = checks.Judge(w.reading.weight, w.reading.unit);
    if (!nextId.empty()) {
        w.id = nextId;
        nextId = NextSampleId(nextId);
    }
}

WeighingList::WeighingList() : poster_(std::make_unique<QObject>())
{
    reader_.feed.OnWeighing = [this](Weighing&& w) {
        // Stamped first, so that the recording and the list both get the weighing with its check
        // and ID.
        reader_.Stamp(w);
        if (!w.id.empty() && OnNextId)
            OnNextId();
        if (recording_)
            recording_->Weighed(w);
        // With 10000 kept this is 1. OnAdding hears of it before the deque changes and OnAdded
        // after.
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
    reader_.feed.OnEachReading = [this](const Reading& r, WallClock::time_point t) {
        if (readings_)
            readings_->Read(r, t);
        if (const auto value = Decimal::Parse(r.weight))
            series_[r.unit].Add(
                std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count(), value->Value());
    };
}

const ReadingSeries* WeighingList::Series(const std::string& unit) const
{
    const auto it = series_.find(unit);
    return it == series_.end() ? nullptr : &it->second;
}

void WeighingList::CorrectId(size_t index, std::string id)
{
    // The index counts from the oldest weighing kept, so it shifts when one is dropped. An
    // unchanged ID writes no record.
    if (index >= items_.size() || items_[index].id == id)
        return;
    items_[index].id = std::move(id);
    if (recording_)
        recording_->Corrected(items_[index]);
    if (OnChanged)
        OnChanged(index);
}

WeighingList::~WeighingList()
{
    // The window is gone by now; the file still takes the weighings.
    OnReading = nullptr;
    OnAdding = nullptr;
    OnAdded = nullptr;
    OnNextId = nullptr;
    OnChanged = nullptr;
    OnWeighed = nullptr;
    // This can still call recording_, so the sink has to outlive the list or be taken away with
    // UseRecording first.
    Settle();
}

void WeighingList::Received(std::string_view bytes, const std::vector<ArrivalMark>& arrivals, unsigned opening)
{
    const WallClock::time_point now = WallClock::now();
    // Even a small hand-off queues when others wait, or it would be read ahead of older bytes.
    if (waiting_.empty() && bytes.size() <= kReadAtOnce) {
        // An ending signal that comes meanwhile waits until its weighings
        // are handed over: a few lines, read in a moment.
        EndingSignalsHeld held;
        if (reader_.Read(bytes, arrivals, opening, now) && OnReading)
            OnReading();
        return;
    }
    // With 15 MiB waiting and 2 MiB arriving, the 15 are read now and the 2 then wait alone.
    if (waitingBytes_ + bytes.size() > kMostWaiting)
        Settle();
    auto batch = std::make_shared<const WaitingBytes>(WaitingBytes{std::string(bytes), arrivals, opening, now});
    if (recording_)
        recording_->Waiting(batch, reader_);
    waiting_.push_back(std::move(batch));
    waitingBytes_ += bytes.size();
    postRead();
}

void WeighingList::postRead()
{
    if (readPosted_)
        return;
    readPosted_ = true;
    // poster_ is the context of the call, so a read still posted when the list is destroyed is
    // dropped with it.
    QMetaObject::invokeMethod(poster_.get(), [this] {
        // Cleared before reading, so that the next slice can be posted below.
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
    // Kept until it is read: the sink may read it itself meanwhile.
    const std::shared_ptr<const WaitingBytes> batch = waiting_.front();
    if (reader_.Read(*batch) && OnReading)
        OnReading();
    waiting_.pop_front();
    waitingBytes_ -= batch->bytes.size();
    if (recording_)
        recording_->ReadWaiting(reader_);
}

void WeighingList::Settle()
{
    while (!waiting_.empty())
        readFirstWaiting();
}

void WeighingList::Clear()
{
    // Bytes received before the clear are read now, so that their weighings reach the file and do
    // not turn up in the emptied list.
    Settle();
    if (OnClearing)
        OnClearing();
    items_.clear();
    series_.clear();
    if (OnCleared)
        OnCleared();
}

} // namespace veltris
