/*
 * Turns received bytes into weighings, keeps the latest in a bounded queue, and calls the window's
 * hooks before and after each change.
 */
#include "ui/weighings.h"

namespace veltris {

WeighingList::WeighingList()
{
    feed_.OnWeighing = [this](Weighing&& w) {
        if (recording_)
            recording_->Weighed(w);
        // With 10000 kept, a full list drops 1 for the new one, while 9999 items drop none.
        const size_t dropping = items_.size() >= kKept ? items_.size() + 1 - kKept : 0;
        if (OnAdding)
            OnAdding(dropping);
        for (size_t i = 0; i < dropping; ++i)
            items_.pop_front();
        items_.push_back(std::move(w));
        if (OnAdded)
            OnAdded();
    };
}

void WeighingList::Received(std::string_view bytes, const std::vector<ArrivalMark>& arrivals, unsigned opening)
{
    if (opening != opening_) {
        feed_.Reset();
        opening_ = opening;
    }
    if (feed_.Received(bytes, arrivals, WallClock::now()) && OnReading)
        OnReading();
}

void WeighingList::Clear()
{
    if (OnClearing)
        OnClearing();
    items_.clear();
    if (OnCleared)
        OnCleared();
}

} // namespace veltris
