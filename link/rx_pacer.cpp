/*
 * Orders the event thread's waits and times each hand-off from what HandedOff noted of the last.
 */
#include "link/rx_pacer.h"

#include <algorithm>

namespace veltris {

RxPacer::Wait RxPacer::Next(TimePoint now, size_t held) const
{
    if (backOff_)
        return Wait::BackOff;
    if (held > 0)
        return Wait::OfferHeld;
    if (!lastWasBurst_ && now < lastHandoff_ + kFrame)
        return Wait::Rest;
    return Wait::ForDevice;
}

void RxPacer::Begin(TimePoint waitBegan, bool rested)
{
    const TimePoint from = rested ? lastHandoff_ : waitBegan;
    // Both times are kept so SetWatched can switch mid-gather: begun 100 ms after the last
    // hand-off, due at 102, unwatched 250.
    due_ = std::max(from + kGather, lastHandoff_ + kFrame);
    dueUnwatched_ = std::max(from + kGather, lastHandoff_ + kUnwatchedFrame);
}

void RxPacer::HandedOff(TimePoint now, size_t heldAtHandoff, bool leftUnread)
{
    lastWasBurst_ = heldAtHandoff >= kBurst;
    lastHandoff_ = now;
    backOff_ = leftUnread;
}

} // namespace veltris
