// When received bytes arrived: the channel marks where each read of the
// device began in the bytes it hands over, with the wall-clock time of the
// read. What the bytes say is not the channel's business: it carries bytes
// and their arrival times only.
#pragma once

#include <chrono>
#include <cstddef>

namespace veltris {

using WallClock = std::chrono::system_clock;

// Where in the bytes of one receive event each read of the device began, and
// when: the time of a byte is that of the last mark at or before it.
struct ArrivalMark {
    size_t at = 0;
    WallClock::time_point time;
};

} // namespace veltris
