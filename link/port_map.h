// Which device a port name (COM1 ... COM8) stands for on this machine, kept
// from run to run as a port database does: an adapter keeps its number when it
// is unplugged and plugged back, or plugged in together with others.
//
// In this order, the first that gives a device wins:
//   1. the environment variable VELTRIS_COMn;
//   2. the user's port map, $XDG_CONFIG_HOME/veltris/ports (default
//      ~/.config/veltris/ports): lines "COM1=/dev/serial/by-id/...", "#" starts
//      a comment; written by hand or by 3;
//   3. serial devices present on the machine that the map does not hold yet:
//      USB and ACM adapters by their stable /dev/serial/by-id name, then
//      built-in UARTs whose driver reports real hardware (their port type in
//      /sys/class/tty/ttySn/type is not 0, unknown). Each gets the lowest
//      free number, and the map is written (replaced whole, never half);
//   4. /dev/ttyS<n-1>.
// A map that cannot be read or written never stops the program: the mapping
// still works for this run.
#pragma once

#include "link/link_settings.h"

#include <string>
#include <vector>

namespace veltris {

struct PortDevice {
    std::string path;    // what is opened
    std::string how;     // "environment", "map", "assigned now", "default"
    std::string byIdName; // the adapter's stable name, when it has one
};

// The device root ("/" on a real machine; $VELTRIS_DEVICE_ROOT in tests, a
// folder holding a fake dev/ and sys/) and the port map's path.
std::string DeviceRoot();
std::string PortMapPath();

// Resolves one port; may assign new devices and write the map.
PortDevice ResolvePort(TPortType port);
// Resolves the ports COM1 ... COMn at once (one scan, one write at most).
std::vector<PortDevice> ResolvePorts(int count);

// The lines `veltris --list-ports` prints.
std::string ListPortsText();

} // namespace veltris
