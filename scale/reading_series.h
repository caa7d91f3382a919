// Every reading of one unit against time, for the weight-over-time chart:
// kept in bounded memory however long the program runs, and cut into one
// minimum and maximum per pixel column for drawing, so that no spike is
// hidden however many readings share a column.
//
// The recent readings are kept as they came (the last kRecent of them, an
// hour and more at 20 a second); the whole session is kept besides as
// buckets of time, each with the least and the greatest reading in it. The
// buckets start a tenth of a second wide; when there are kBuckets of them,
// each two neighbours become one of twice the width. A day at 20 readings a
// second is then some 43000 buckets of 2.4 s, and memory stays under 3 MB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace veltris {

class ReadingSeries {
public:
    static constexpr size_t kRecent = size_t{1} << 17;
    static constexpr size_t kBuckets = size_t{1} << 15;
    static constexpr int64_t kFirstBucketMs = 100;

    struct Column {
        double min = 0, max = 0;
        double last = 0; // the latest reading in the column, for the line between columns
        bool any = false;
    };

    // A reading at `ms` (since the epoch). A time before the last one (the
    // clock was set back) is taken as the last one.
    void Add(int64_t ms, double value);
    void Clear();
    bool Empty() const { return count_ == 0; }
    size_t Count() const { return count_; }
    int64_t FirstMs() const { return firstMs_; }
    int64_t LastMs() const { return lastMs_; }
    double LastValue() const { return lastValue_; }
    // The least and greatest reading from `fromMs` to `toMs`, for the axis.
    bool Bounds(int64_t fromMs, int64_t toMs, double& min, double& max) const;

    // The readings from `fromMs` up to `toMs` (excluded) in `columns`
    // columns of equal time: each column's least and greatest reading.
    // The recent readings are used where they reach, the buckets before.
    std::vector<Column> Decimate(int64_t fromMs, int64_t toMs, int columns) const;

    // What the series holds in memory, in bytes (its capacity, not its use).
    size_t MemoryBytes() const;
    int64_t BucketMs() const { return bucketMs_; }

private:
    struct Point {
        int64_t ms;
        double value;
    };
    struct Bucket {
        int64_t startMs;
        double min, max;
    };

    const Point& recent(size_t i) const { return recent_[(head_ + i) % recent_.size()]; }
    // The index of the first recent reading at or after `ms`.
    size_t firstRecentFrom(int64_t ms) const;
    void mergeBuckets();

    std::vector<Point> recent_; // a ring once full
    size_t head_ = 0;           // the oldest, once the ring is full
    std::vector<Bucket> buckets_;
    int64_t bucketMs_ = kFirstBucketMs;
    size_t count_ = 0;
    int64_t firstMs_ = 0, lastMs_ = 0;
    double lastValue_ = 0;
};

} // namespace veltris
