// The runs form of a fuzz input, shared by the text-reader and receive-path
// targets.
//
// A plain input is the bytes themselves, up to the run's max_len (256 KiB for
// these targets). An input whose first byte is kRunsMark is a list of runs
// instead: three bytes each, a byte value and a 16-bit little-endian count,
// standing for the value repeated count + 1 times (1 to 65536); an incomplete
// last run is left out. A few dozen bytes of runs put a line end or a byte 26
// exactly at the reader's 64 KiB chunk boundary, a megabyte in, or across the
// transcript's 2 MiB chunk: places that a plain input within max_len cannot
// reach, or that random mutation of one would rarely hit. The boundary seeds
// in fuzz/corpus/ are in this form, a few bytes each
// (fuzz/make_boundary_seeds.sh writes them).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz_input {

constexpr uint8_t kRunsMark = 0xFE;
// What the runs of one input may add up to: a little past the transcript's
// 2 MiB chunk, so that an input costs milliseconds, not seconds.
constexpr size_t kMaxExpanded = (2u << 20) + (64u << 10);

struct Run {
    char value;
    size_t count;
};

inline bool IsRuns(const uint8_t* data, size_t size) { return size > 0 && data[0] == kRunsMark; }

// The runs from `data + from` on, cut where they would pass kMaxExpanded.
inline std::vector<Run> Runs(const uint8_t* data, size_t size, size_t from)
{
    std::vector<Run> runs;
    size_t total = 0;
    for (size_t i = from; i + 3 <= size && total < kMaxExpanded; i += 3) {
        const size_t count = std::min<size_t>(1 + (data[i + 1] | (size_t{data[i + 2]} << 8)), kMaxExpanded - total);
        runs.push_back({static_cast<char>(data[i]), count});
        total += count;
    }
    return runs;
}

} // namespace fuzz_input
