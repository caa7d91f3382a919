// Kept apart from every file that includes <termios.h>: the kernel's termbits
// header defines the same names with another layout.
#include "link/termios2_linux.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cerrno>

// Declared by hand: <asm/ioctls.h> supplies request numbers, not the function.
extern "C" int ioctl(int fd, unsigned long request, ...);

namespace veltris::termios2 {

int Get(int fd, RawLine& line)
{
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return errno;
    line.iflag = t.c_iflag;
    line.oflag = t.c_oflag;
    // Clears the output speed bits and the input speed bits, which sit IBSHIFT higher; the speeds
    // travel as numbers in ispeed and ospeed.
    line.cflag = t.c_cflag & ~(CBAUD | (CBAUD << IBSHIFT));
    line.lflag = t.c_lflag;
    line.ispeed = t.c_ispeed;
    line.ospeed = t.c_ospeed;
    line.vmin = t.c_cc[VMIN];
    line.vtime = t.c_cc[VTIME];
    return 0;
}

int Set(int fd, const RawLine& line)
{
    struct termios2 t {};
    // Starts from the current state, so that what RawLine does not hold, such as the other control
    // characters, is written back unchanged.
    if (ioctl(fd, TCGETS2, &t) != 0)
        return errno;
    t.c_iflag = line.iflag;
    t.c_oflag = line.oflag;
    t.c_lflag = line.lflag;
    // BOTHER in both positions makes the kernel take c_ispeed and c_ospeed as plain numbers.
    t.c_cflag = (line.cflag & ~(CBAUD | (CBAUD << IBSHIFT))) | BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = line.ispeed;
    t.c_ospeed = line.ospeed;
    t.c_cc[VMIN] = line.vmin;
    t.c_cc[VTIME] = line.vtime;
    if (ioctl(fd, TCSETS2, &t) != 0)
        return errno;
    return 0;
}

} // namespace veltris::termios2
