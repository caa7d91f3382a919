/*
 * Reads the program's baud rate and stop bits from the pseudo-terminal, falling back to 9600-8N1
 * when they cannot be read.
 */
#include "tools/garbled_line.h"

#include "link/termios2_linux.h"

#include <termios.h>

namespace veltris::sim {

Framing GarbledLine::Program() const
{
    Framing f;
    termios2::RawLine line;
    if (device_ < 0 || termios2::Get(device_, line) != 0)
        return f;
    if (line.ispeed > 0)
        f.baud = line.ispeed;
    f.stopHalves = (line.cflag & CSTOPB) ? 4 : 2;
    return f;
}

} // namespace veltris::sim
