// What port_map.h says on every system: the lookup among resolved ports and
// what makes a device the same one.
#include "link/port_map.h"

#include "platform/syserror.h"

namespace veltris {

std::string_view PortSourceName(PortSource source)
{
    switch (source) {
    case PortSource::Environment: return "environment";
    case PortSource::Map: return "map";
    case PortSource::AssignedNow: return "assigned now";
    case PortSource::Default: return "default";
    }
    return {};
}

int RefusalError(PortRefusal refusal)
{
    switch (refusal) {
    case PortRefusal::None: return 0;
    case PortRefusal::Console: return winerr::AccessDenied;
    case PortRefusal::OutsideDeviceRoot: return winerr::FileNotFound;
    case PortRefusal::Absent: return winerr::FileNotFound;
    }
    return 0;
}

namespace {

std::string interfaceOf(const std::string& usbPort)
{
    const size_t colon = usbPort.find(':');
    return colon == std::string::npos ? std::string() : usbPort.substr(colon + 1);
}

} // namespace

PortDevice ResolvePort(TPortType port)
{
    const int n = static_cast<int>(port) + 1;
    return ResolvePorts(n).back();
}

PortDevice LookUpPort(const std::vector<PortDevice>& resolved, TPortType port)
{
    const int n = static_cast<int>(port) + 1;
    const std::string value = EnvironmentDevice(port);
    const bool named = !value.empty();
    if (static_cast<size_t>(n) > resolved.size())
        return ResolvePort(port);
    const PortDevice& d = resolved[static_cast<size_t>(n - 1)];
    // A device the user names is opened as named: nothing else to look up.
    if (named && (d.how != PortSource::Environment || d.path != value))
        return {value, PortSource::Environment, {}, false, PortRefusal::None, {}};
    // Named by the environment before but no longer, or an adapter that was
    // not plugged in then: resolved as it is now.
    if ((!named && d.how == PortSource::Environment) || d.refusal == PortRefusal::Absent)
        return ResolvePort(port);
    return d;
}

bool SameDevice(const DeviceIdentity& was, const DeviceIdentity& now)
{
    if (!was.Known())
        return true;
    if (!was.vendor.empty()) {
        if (now.vendor != was.vendor || now.product != was.product || now.serial != was.serial)
            return false;
        // With a serial number the adapter is itself in any socket (the
        // interface tells the ports of a multi-port adapter apart); without
        // one, identical adapters are told apart only by where they are plugged.
        return was.serial.empty() ? now.usbPort == was.usbPort
                                  : interfaceOf(now.usbPort) == interfaceOf(was.usbPort);
    }
    return now.byIdName == was.byIdName;
}

} // namespace veltris
