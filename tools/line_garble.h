// What a serial receiver makes of frames sent at another rate or framing:
// the sender's bit stream, frame after frame, sampled by a receiver that
// starts on each falling edge and samples every bit in its middle at its own
// rate. A frame whose stop bit is found low (a framing error) is received as
// NUL, as the Linux terminal layer passes it when parity and break marking
// are off; a 7-bit frame read by an 8-bit receiver brings its parity bit (or
// its first stop bit) as the eighth bit. Pure: no device, no clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltris::sim {

struct Framing {
    uint32_t baud = 9600;
    int dataBits = 8;   // 5 to 8
    char parity = 'N';  // N, E, O, M or S
    int stopHalves = 2; // stop bits in halves: 2 (one), 3 (one and a half) or 4 (two)
    bool operator==(const Framing&) const = default;
};

// "1200-7O1", "9600-8N1", "2400-7N2", "4800-5N1.5"; none for anything else.
std::optional<Framing> ParseFraming(std::string_view text);

// What a receiver at `receiver` gets of `sent`, sent back to back at
// `sender` on a line that was idle before and is idle after. A sample that
// falls on the edge between two bits sees the later one (the receiver's
// clock lags a little behind the edge). The receiver checks the first stop
// bit only, as UARTs do; a parity bit is taken and not checked.
std::string Garble(std::string_view sent, const Framing& sender, const Framing& receiver);

} // namespace veltris::sim
