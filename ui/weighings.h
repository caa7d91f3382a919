// The weighings the scale's lines make, as the program keeps them while it
// runs: read from every byte the channel receives (whether or not the
// Weighings window is open), each one handed to the weighings file of --csv
// as it is made, the latest kept for the window's table, and the last
// reading for its display.
#pragma once

#include "link/reading.h"
#include "record/recording.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace veltris {

class WeighingList {
public:
    // The window's table keeps this many; the file keeps them all.
    static constexpr size_t kKept = 10000;

    WeighingList();

    // Received bytes, as the receive handler reads them (`opening` tells
    // one opening of the channel from the next: a line cut off by a close
    // is not joined to the next channel's first bytes).
    void Received(std::string_view bytes, const std::vector<ArrivalMark>& arrivals, unsigned opening);

    // Each weighing is handed to `recording` as it is made (none: to none).
    void UseRecording(Recording* recording) { recording_ = recording; }

    const std::deque<Weighing>& Items() const { return items_; }
    void Clear();
    // Every stable reading is a weighing, not only one per weight.
    void SetEveryStable(bool every) { feed_.rule.everyStable = every; }
    bool EveryStable() const { return feed_.rule.everyStable; }

    // The last reading, and when its line's first byte arrived.
    const std::optional<Reading>& LastReading() const { return feed_.LastReading(); }
    WallClock::time_point LastReadingTime() const { return feed_.LastTime(); }

    // For the window: readings came (once a receive event); a weighing is about to be added at the end, `dropping`
    // taken from the front to keep kKept, and has been; the list is about to
    // be cleared, and has been.
    std::function<void()> OnReading;
    std::function<void(size_t dropping)> OnAdding;
    std::function<void()> OnAdded;
    std::function<void()> OnClearing;
    std::function<void()> OnCleared;

private:
    WeighingFeed feed_;
    unsigned opening_ = 0;
    std::deque<Weighing> items_;
    Recording* recording_ = nullptr;
};

} // namespace veltris
