/*
 * Feeds each reading into two stores, a ring of exact points and a list of time buckets, and
 * answers range queries from both. Add keeps times from running backwards, which the binary
 * searches over both stores depend on, and calls mergeBuckets when a new bucket finds no room.
 * Decimate goes through the buckets first and the ring second, so the later readings settle a
 * column's last value; Bounds is built on its columns.
 */
#include "scale/reading_series.h"

#include <algorithm>

namespace veltris {

void ReadingSeries::Add(int64_t ms, double value)
{
    if (count_ == 0)
        firstMs_ = lastMs_ = ms;
    ms = std::max(ms, lastMs_);
    lastMs_ = ms;
    lastValue_ = value;
    ++count_;
    if (recent_.size() < kRecent) {
        recent_.push_back({ms, value});
    } else {
        // The ring is full: the oldest reading is overwritten, and head_ moves to the next oldest,
        // wrapping to 0 after the last slot.
        recent_[head_] = {ms, value};
        head_ = (head_ + 1) % recent_.size();
    }
    for (;;) {
        // Buckets start at whole multiples of their width from the first reading.
        const int64_t start = firstMs_ + (ms - firstMs_) / bucketMs_ * bucketMs_;
        if (!buckets_.empty() && buckets_.back().startMs == start) {
            Bucket& b = buckets_.back();
            b.min = std::min(b.min, value);
            b.max = std::max(b.max, value);
            return;
        }
        if (buckets_.size() < kBuckets) {
            buckets_.push_back({start, value, value});
            return;
        }
        // Merging changes bucketMs_, so the loop works out the start again; the reading may now
        // fall in the last bucket.
        mergeBuckets();
    }
}

void ReadingSeries::mergeBuckets()
{
    bucketMs_ *= 2;
    size_t out = 0;
    for (const Bucket& b : buckets_) {
        // Starts at 0, 100, 200 and 300 ms from the first reading become 0, 0, 200 and 200 at
        // width 200. Writing in place works because out never passes the bucket being read.
        const int64_t start = firstMs_ + (b.startMs - firstMs_) / bucketMs_ * bucketMs_;
        if (out > 0 && buckets_[out - 1].startMs == start) {
            buckets_[out - 1].min = std::min(buckets_[out - 1].min, b.min);
            buckets_[out - 1].max = std::max(buckets_[out - 1].max, b.max);
        } else {
            buckets_[out++] = {start, b.min, b.max};
        }
    }
    buckets_.resize(out);
}

void ReadingSeries::Clear()
{
    recent_.clear();
    recent_.shrink_to_fit();
    buckets_.clear();
    buckets_.shrink_to_fit();
    // recent() counts from head_, so it must be 0 while the ring fills again.
    head_ = 0;
    bucketMs_ = kFirstBucketMs;
    count_ = 0;
    firstMs_ = lastMs_ = 0;
    lastValue_ = 0;
}

size_t ReadingSeries::firstRecentFrom(int64_t ms) const
{
    size_t lo = 0, hi = recent_.size();
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (recent(mid).ms < ms)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

std::vector<ReadingSeries::Column> ReadingSeries::Decimate(int64_t fromMs, int64_t toMs, int columns) const
{
    std::vector<Column> out(static_cast<size_t>(std::max(columns, 0)));
    if (out.empty() || toMs <= fromMs || count_ == 0)
        return out;
    const long double span = static_cast<long double>(toMs - fromMs);
    auto columnOf = [&](int64_t ms) {
        // With 4 columns over 1000 ms, offset 250 gives column 1 and 999 gives column 3.
        return static_cast<long>(static_cast<long double>(ms - fromMs) * columns / span);
    };
    auto put = [&](long c, double min, double max, double last) {
        if (c < 0 || c >= columns)
            return;
        Column& col = out[static_cast<size_t>(c)];
        if (!col.any) {
            col = {min, max, last, true};
            return;
        }
        col.min = std::min(col.min, min);
        col.max = std::max(col.max, max);
        col.last = last;
    };
    // Where the recent readings begin; before it, the buckets speak.
    const int64_t recentFrom = recent_.empty() ? toMs : recent(0).ms;
    if (fromMs < recentFrom) {
        // The bucket holding fromMs may start before it, so the search begins one width early.
        auto it = std::lower_bound(buckets_.begin(), buckets_.end(), fromMs - bucketMs_,
                                   [](const Bucket& b, int64_t ms) { return b.startMs < ms; });
        for (; it != buckets_.end() && it->startMs < std::min(toMs, recentFrom); ++it) {
            // A bucket wider than a column fills every column it covers.
            const int64_t end = std::min({it->startMs + bucketMs_ - 1, toMs - 1, recentFrom - 1});
            // Buckets keep no latest reading, so their greatest stands in for it.
            for (long c = columnOf(std::max(it->startMs, fromMs)); c <= columnOf(end); ++c)
                put(c, it->min, it->max, it->max);
        }
    }
    for (size_t i = firstRecentFrom(std::max(fromMs, recentFrom)); i < recent_.size(); ++i) {
        const Point& p = recent(i);
        if (p.ms >= toMs)
            break;
        put(columnOf(p.ms), p.value, p.value, p.value);
    }
    return out;
}

// When no column has a reading, min and max are left untouched.
bool ReadingSeries::Bounds(int64_t fromMs, int64_t toMs, double& min, double& max) const
{
    bool any = false;
    for (const Column& c : Decimate(fromMs, toMs, 512)) {
        if (!c.any)
            continue;
        min = any ? std::min(min, c.min) : c.min;
        max = any ? std::max(max, c.max) : c.max;
        any = true;
    }
    return any;
}

size_t ReadingSeries::MemoryBytes() const
{
    return sizeof *this + recent_.capacity() * sizeof(Point) + buckets_.capacity() * sizeof(Bucket);
}

} // namespace veltris
