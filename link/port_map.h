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
//
// The system console (a UART named in /sys/class/tty/console/active, as on a
// server or a small board with console=ttyS0) is never a scale port by
// itself: 3 never assigns it, and a port that reaches it only by 4 is refused
// (opening it would set the console to the scale's line settings and garble
// it for whoever is logged in there). Named in 1 or 2, it is the user's
// choice and is opened.
//
// With VELTRIS_DEVICE_ROOT set, every path the program forms itself lies
// under that folder: the default rule, the by-id folder, sysfs and the
// console file. A by-id or sysfs link that leads out of it is not followed;
// a device node in it may be a link to a real terminal (that is how a fake
// tree stands in a device). Paths the user names (1 and 2) are taken as given.
//
// On Windows the same rules, over the system's serial ports (what its
// SetupAPI lists in the ports class, its serial device map in the registry,
// and, as under Wine, a COM name that opens):
//   1. VELTRIS_COMn: a bare name such as "COM11" is opened as \\.\COM11, one
//      already starting with \\.\ as it is;
//   2. the port map %APPDATA%\Veltris\ports, in the format above: a device
//      is a USB adapter's device instance ("USB\VID_1A86&PID_7523\5&2A1&0&2"),
//      which keeps the adapter's number whatever COM name the system gives it,
//      or a port's name ("COM7");
//   3. ports present that the map does not hold yet: Windows' own COM1 ...
//      COM4 as the program's where that number is free; then USB adapters (by their
//      device instance), then the other ports (by name), each the lowest free
//      number; the map is written;
//   4. \\.\COMn.
// There is no device root and no console to keep away from. A mapped adapter
// that is not plugged in is refused as missing (2) and looked for again at
// the next open. A device's identity is its device instance.
// port_map_posix.cpp and port_map_win32.cpp are the two sides; port_map.cpp
// and port_map_file.cpp hold what both share.
#pragma once

#include "link/link_settings.h"

#include <string>
#include <string_view>
#include <vector>

namespace veltris {

// Which of the rules above gave a port its device.
enum class PortSource { Environment, Map, AssignedNow, Default };
// As --list-ports says it: "environment", "map", "assigned now", "default".
std::string_view PortSourceName(PortSource source);

// Why a port's device is not to be opened.
enum class PortRefusal {
    None,
    Console,          // the system console, reached by the default rule
    OutsideDeviceRoot, // a by-id link leading out of the device root
    Absent             // a mapped adapter that is not plugged in (Windows)
};
// The system error number an open of a refused port reports: 5 for the
// console, 2 for a link leading out or an adapter not plugged in; 0 for none.
int RefusalError(PortRefusal refusal);

struct PortDevice {
    std::string path; // what is opened
    PortSource how = PortSource::Default;
    std::string byIdName; // the adapter's stable name (Windows: its friendly name), when it has one
    bool console = false; // the path leads to the system console
    PortRefusal refusal = PortRefusal::None;
    std::string systemName; // Windows: the system's name of the port ("COM7"); "" elsewhere
};

// What tells one serial device from another when it comes back at a path:
// its stable by-id name, and for a USB or ACM device what sysfs says of it
// (the USB descriptor's vendor, product and serial number, and where it is
// plugged: the USB port path and interface, "1-2.3:1.0"). A pseudo-terminal
// or a built-in UART has none of these.
struct DeviceIdentity {
    std::string byIdName;
    std::string vendor, product, serial;
    std::string usbPort;
    bool Known() const { return !byIdName.empty() || !vendor.empty(); }
};

// The device root ("" on a real machine; $VELTRIS_DEVICE_ROOT in tests, a
// folder holding a fake dev/ and sys/) and the port map's path, the file
// "ports" beside the program's settings (ConfigFilePath; "" when there is no
// configuration folder: no HOME, or only relative ones).
std::string DeviceRoot();
std::string PortMapPath();

// The device VELTRIS_COMn names for the port, as it is opened; "" when the
// variable is unset or empty.
std::string EnvironmentDevice(TPortType port);

// Resolves one port; may assign new devices and write the map.
PortDevice ResolvePort(TPortType port);
// Resolves the ports COM1 ... COMn at once (one scan, one write at most).
std::vector<PortDevice> ResolvePorts(int count);
// A port's device from ports resolved before (COM1 first): a lookup that
// reads no map, scans nothing and writes nothing. Only the environment is
// looked at again, as it wins over everything else (rule 1). A port beyond
// those resolved is resolved now.
PortDevice LookUpPort(const std::vector<PortDevice>& resolved, TPortType port);
// Whether something is at `path` now: one stat (a link is followed).
bool DevicePresent(const std::string& path);

// The identity of the device `path` leads to now (empty when nothing is
// there or it has none).
DeviceIdentity IdentityOf(const std::string& path);
// Whether `now` is the device `was` remembered. A device without identity is
// taken for itself: only its path tells it.
bool SameDevice(const DeviceIdentity& was, const DeviceIdentity& now);

// Why the port map was not used this run, in one sentence ("" when it was,
// or when there is none yet).
std::string PortMapProblem();

// The lines `veltris --list-ports` prints.
std::string ListPortsText();

} // namespace veltris
