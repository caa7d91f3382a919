// The weighings the scale's lines make, as the program keeps them while it
// runs: read from every byte the channel receives (whether or not the
// Weighings window is open), each one handed to the weighings file of --csv
// as it is made, the latest kept for the window's table, and the last
// reading for its display.
//
// A scale's lines (a few hundred bytes a hand-off) are read at once, inside
// the receive handler. A large hand-off (a flood, a scale's memory sent
// back) is read by a thread of the list's own while the handler goes on
// taking the next bytes: reading a million lines on the user-interface
// thread would halve the rate the program takes them at. Either way every
// line is read once, in the order received, and the weighings reach the
// file and the window in that order; those of the thread reach the window
// through its event loop, a moment later.
#pragma once

#include "link/reading.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class QObject;

namespace veltris {

class WeighingList {
public:
    // The window's table keeps this many; the file keeps them all.
    static constexpr size_t kKept = 10000;
    // Received bytes up to this many are read inside the receive handler
    // (when nothing received earlier is still being read).
    static constexpr size_t kReadAtOnce = 16 * 1024;
    // The reading thread may be this far behind; the handler then waits for
    // it, so that memory stays bounded.
    static constexpr size_t kMostBehind = 16 * 1024 * 1024;

    WeighingList();
    // What the reading thread still has is read and recorded first.
    ~WeighingList();
    WeighingList(const WeighingList&) = delete;
    WeighingList& operator=(const WeighingList&) = delete;

    // Received bytes, as the receive handler reads them (`opening` tells
    // one opening of the channel from the next: a line cut off by a close
    // is not joined to the next channel's first bytes).
    void Received(std::string_view bytes, const std::vector<ArrivalMark>& arrivals, unsigned opening);
    // Waits until every byte received so far has been read, and brings its
    // weighings into the list.
    void Settle();

    const std::deque<Weighing>& Items() const { return items_; }
    // Every weighing of the bytes received so far is gone from the list.
    void Clear();
    // Every stable reading is a weighing, not only one per weight: from the
    // next bytes received.
    void SetEveryStable(bool every);
    bool EveryStable() const;

    // The last reading, and when its line's first byte arrived.
    const std::optional<Reading>& LastReading() const { return lastReading_; }
    WallClock::time_point LastReadingTime() const { return lastReadingTime_; }

    // For the window: readings came (once a receive event); a weighing is about to be added at the end, `dropping`
    // taken from the front to keep kKept, and has been; the list is about to
    // be cleared, and has been.
    std::function<void()> OnReading;
    std::function<void(size_t dropping)> OnAdding;
    std::function<void()> OnAdded;
    std::function<void()> OnClearing;
    std::function<void()> OnCleared;

private:
    // What reading some received bytes made.
    struct Made {
        std::vector<Weighing> weighings;
        bool reading = false; // the bytes held a reading: the last one is below
        std::optional<Reading> lastReading;
        WallClock::time_point lastTime;
    };
    struct Batch {
        std::string bytes;
        std::vector<ArrivalMark> arrivals;
        unsigned opening = 0;
        WallClock::time_point at;
    };

    // Reads received bytes with the feed: by whoever holds `reading_`.
    void read(std::string_view bytes, const std::vector<ArrivalMark>& arrivals, unsigned opening,
              WallClock::time_point at, bool everyStable, Made& made);
    void readerLoop();
    // Brings into the list what the reading thread made (user-interface thread).
    void takeMade();
    void add(Made&& made);

    // The reader's state: used by one reader at a time (`reading_` set).
    WeighingFeed feed_;
    unsigned opening_ = 0;
    std::vector<Weighing> weighed_;

    // Shared between the receive handler and the reading thread.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Batch> queue_;
    size_t queuedBytes_ = 0;
    bool reading_ = false;          // someone reads with the feed
    bool everyStable_ = false;
    Made made_;                     // read by the thread, not yet in the list
    bool madeWaiting_ = false;
    bool takePosted_ = false;
    bool stop_ = false;
    std::thread thread_;
    std::unique_ptr<QObject> taker_; // lives on the user-interface thread

    // The list, on the user-interface thread.
    std::deque<Weighing> items_;
    std::optional<Reading> lastReading_;
    WallClock::time_point lastReadingTime_;
};

} // namespace veltris
