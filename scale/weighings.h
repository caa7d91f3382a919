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

// A large hand-off that waits to be read, as it was received.
struct WaitingBytes {
    std::string bytes;
    std::vector<ArrivalMark> arrivals;
    unsigned opening = 0;
    WallClock::time_point at;
};

// How far the reading of the received bytes has come: the feed (the line
// under way, the last reading, the rule) and which opening of the channel
// it reads, the sample ID the next weighing takes and the limits it is
// judged against. A copy goes on as the original would.
struct WeighingReader {
    WeighingFeed feed;
    unsigned opening = 0;
    std::string nextId; // "" for none
    CheckWeighing checks;
    // A weighing just made judged against the limits and given the next ID,
    // which then counts on (NextSampleId).
    void Stamp(Weighing& w);
    // Reads `b` (a line cut off by a close is not joined to the next
    // channel's first bytes); whether it held a reading.
    bool Read(std::string_view bytes, const std::vector<ArrivalMark>& arrivals, unsigned opening,
              WallClock::time_point at);
    bool Read(const WaitingBytes& b) { return Read(b.bytes, b.arrivals, b.opening, b.at); }
};

// Where each weighing goes as it is made (the weighings file of --csv):
// called on the user-interface thread, it must return at once.
class WeighingSink {
public:
    virtual void Weighed(const Weighing& weighing) = 0;
    // The ID of a weighing handed on earlier was corrected (to weighing.id).
    virtual void Corrected(const Weighing& weighing) { (void)weighing; }
    // A large hand-off is left to be read later, the reading as it stands
    // before it (its weighings are still to come); and the oldest of those
    // has been read, the reading as it stands after it. A sink that must
    // have every weighing even when the program ends before they are read
    // (an ending signal) can read them itself from these.
    virtual void Waiting(const std::shared_ptr<const WaitingBytes>& /*bytes*/, const WeighingReader& /*before*/) {}
    virtual void ReadWaiting(const WeighingReader& /*after*/) {}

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

    // Each weighing is handed to `sink` as it is made (none: to none); what
    // waits is read first, for the sink it was received for.
    void UseRecording(WeighingSink* sink)
    {
        Settle();
        recording_ = sink;
    }
    // Each reading is handed to `sink` as it comes (none: to none).
    void UseReadings(ReadingSink* sink) { readings_ = sink; }

    // The ID the next weighing takes ("" for none); after each weighing it
    // counts on (NextSampleId) and OnNextId says so.
    void SetNextId(std::string id)
    {
        Settle();
        reader_.nextId = std::move(id);
    }
    const std::string& NextId() const { return reader_.nextId; }
    std::function<void()> OnNextId;
    // The limits each weighing is judged against as it is made.
    CheckWeighing& Checks = reader_.checks;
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
    // Every stable reading is a weighing, not only one per weight (from the
    // bytes received after it: what waits is read first).
    void SetEveryStable(bool every)
    {
        Settle();
        reader_.feed.rule.everyStable = every;
    }
    bool EveryStable() const { return reader_.feed.rule.everyStable; }

    // The user's patterns, tried before the built-in families, from the
    // next line on (what waits is read first).
    void UseFormats(std::shared_ptr<const UserFormats> formats)
    {
        Settle();
        reader_.feed.UseFormats(std::move(formats));
    }
    const std::shared_ptr<const UserFormats>& Formats() const { return reader_.feed.Formats(); }
    // How many lines came that carry no reading, and the last of them.
    size_t UnreadCount() const { return reader_.feed.UnreadCount(); }
    const std::deque<std::string>& UnreadLines() const { return reader_.feed.UnreadLines(); }

    // The last reading, and when its line's first byte arrived.
    const std::optional<Reading>& LastReading() const { return reader_.feed.LastReading(); }
    WallClock::time_point LastReadingTime() const { return reader_.feed.LastTime(); }

    // For the window: readings came (once a receive event); a weighing is about to be added at the end, `dropping`
    // taken from the front to keep kKept, and has been; the list is about to
    // be cleared, and has been.
    std::function<void()> OnReading;
    std::function<void(size_t dropping)> OnAdding;
    std::function<void()> OnAdded;
    std::function<void()> OnClearing;
    std::function<void()> OnCleared;
    // Each new weighing, once it is in the list (typing it into the active
    // window).
    std::function<void(const Weighing&)> OnWeighed;

private:
    // Reads what waits from the event loop, a moment at a time.
    void postRead();
    void readFirstWaiting();

    WeighingReader reader_;
    std::deque<Weighing> items_;
    WeighingSink* recording_ = nullptr;
    ReadingSink* readings_ = nullptr;
    std::map<std::string, ReadingSeries> series_;
    // Large hand-offs waiting to be read, in the order received.
    std::deque<std::shared_ptr<const WaitingBytes>> waiting_;
    size_t waitingBytes_ = 0;
    bool readPosted_ = false;
    std::unique_ptr<QObject> poster_; // where the reads after a hand-off are posted
};

} // namespace veltris
