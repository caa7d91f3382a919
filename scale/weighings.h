// The weighings the scale's lines make, as the program keeps them while it
// runs: read from every byte the channel receives (whether or not the
// Weighings window is open), each one handed to the weighings file of --csv
// as it is made, the latest kept for the window's table, and the last
// reading for its display.
//
// A scale's lines (a few hundred bytes a hand-off) are read at once, inside
// the receive handler. A large hand-off (a flood, a scale's memory sent
// back) is read just after it, from the event loop: the channel's thread is
// then no longer waiting for the handler and takes the next bytes from the
// device meanwhile, instead of the two taking turns. Either way every line
// is read once, in the order received, and the weighings reach the file and
// the window in that order.
#pragma once

#include "scale/check_weighing.h"
#include "scale/reading.h"
#include "scale/reading_series.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QObject;

namespace veltris {

// Where each weighing goes as it is made (the weighings file of --csv):
// called on the user-interface thread, it must return at once.
class WeighingSink {
public:
    virtual void Weighed(const Weighing& weighing) = 0;
    // The ID of a weighing handed on earlier was corrected (to weighing.id).
    virtual void Corrected(const Weighing& weighing) { (void)weighing; }

protected:
    ~WeighingSink() = default;
};

// Where every reading goes as it comes (the readings file of --readings),
// on the user-interface thread; it must return at once.
class ReadingSink {
public:
    virtual void Read(const Reading& reading, WallClock::time_point time) = 0;

protected:
    ~ReadingSink() = default;
};

class WeighingList {
public:
    // The window's table keeps this many; the file keeps them all.
    static constexpr size_t kKept = 10000;
    // Received bytes up to this many are read inside the receive handler
    // (when nothing received earlier is still being read).
    static constexpr size_t kReadAtOnce = 16 * 1024;
    // Bytes waiting to be read after their hand-off: past this many the
    // handler reads them before it returns, so that memory stays bounded.
    static constexpr size_t kMostWaiting = 16 * 1024 * 1024;

    WeighingList();
    // What still waits to be read is read first: its weighings reach the file.
    ~WeighingList();
    WeighingList(const WeighingList&) = delete;
    WeighingList& operator=(const WeighingList&) = delete;

    // Received bytes, as the receive handler reads them (`opening` tells
    // one opening of the channel from the next: a line cut off by a close
    // is not joined to the next channel's first bytes).
    void Received(std::string_view bytes, const std::vector<ArrivalMark>& arrivals, unsigned opening);
    // Reads every byte received so far that still waits.
    void Settle();

    // Each weighing is handed to `sink` as it is made (none: to none).
    void UseRecording(WeighingSink* sink) { recording_ = sink; }
    // Each reading is handed to `sink` as it comes (none: to none).
    void UseReadings(ReadingSink* sink) { readings_ = sink; }

    // The ID the next weighing takes ("" for none); after each weighing it
    // counts on (NextSampleId) and OnNextId says so.
    void SetNextId(std::string id) { nextId_ = std::move(id); }
    const std::string& NextId() const { return nextId_; }
    std::function<void()> OnNextId;
    // The limits each weighing is judged against as it is made.
    CheckWeighing Checks;
    // The ID of the weighing at `index` corrected: the file gets a record
    // saying so, the window is told (OnChanged).
    void CorrectId(size_t index, std::string id);
    std::function<void(size_t index)> OnChanged;

    // Every reading since the start or the last Clear(), by unit, for the
    // chart (none for a unit not read).
    const ReadingSeries* Series(const std::string& unit) const;
    const std::map<std::string, ReadingSeries>& AllSeries() const { return series_; }

    const std::deque<Weighing>& Items() const { return items_; }
    // Every weighing of the bytes received so far is gone from the list, and
    // every reading from the chart.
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
    struct Batch {
        std::string bytes;
        std::vector<ArrivalMark> arrivals;
        unsigned opening = 0;
        WallClock::time_point at;
    };

    void read(std::string_view bytes, const std::vector<ArrivalMark>& arrivals, unsigned opening,
              WallClock::time_point at);
    // Reads what waits from the event loop, a moment at a time.
    void postRead();
    void readFirstWaiting();

    WeighingFeed feed_;
    unsigned opening_ = 0;
    std::deque<Weighing> items_;
    WeighingSink* recording_ = nullptr;
    ReadingSink* readings_ = nullptr;
    std::string nextId_;
    std::map<std::string, ReadingSeries> series_;
    // Large hand-offs waiting to be read, in the order received.
    std::deque<Batch> waiting_;
    size_t waitingBytes_ = 0;
    bool readPosted_ = false;
    std::unique_ptr<QObject> reader_; // where the reads after a hand-off are posted
};

} // namespace veltris
