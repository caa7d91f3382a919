// Line configuration through the kernel's termios2 interface, which takes any
// speed (14400 and 56000 bit/s have no constant of their own).
#pragma once

#include <cstdint>

namespace veltris::termios2 {

struct RawLine {
    uint32_t iflag = 0;
    uint32_t oflag = 0;
    uint32_t cflag = 0; // without the speed bits
    uint32_t lflag = 0;
    uint32_t ispeed = 0;
    uint32_t ospeed = 0;
    uint8_t vmin = 0;
    uint8_t vtime = 0;
};

// Both return 0, or an errno value.
int Get(int fd, RawLine& line);
int Set(int fd, const RawLine& line);

} // namespace veltris::termios2
