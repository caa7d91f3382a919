// The Windows side of port_map.h. COM1 ... COM8 are the system's own names:
// its port database keeps an adapter's number from plug to plug, so there is
// nothing to map, assign or write; VELTRIS_COMn may still name another port.
// What the system knows of its ports: the serial device map in the registry
// (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM: driver device name -> "COMn"), and the
// friendly names SetupAPI keeps for the ports class ("USB Serial Port (COM3)").
#include "link/port_map.h"

#include "platform/win32_text.h"

#include <windows.h>
// After windows.h, which it needs.
#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <vector>

namespace veltris {

namespace {

const std::string kDevicePrefixUtf8 = "\\\\.\\";

// The "Ports (COM & LPT)" device class.
constexpr GUID kPortsClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

std::string environment(const std::string& name)
{
    const std::wstring wide = Widen(name);
    const DWORD need = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (need == 0)
        return {};
    std::wstring value(need, L'\0');
    const DWORD got = ::GetEnvironmentVariableW(wide.c_str(), value.data(), need);
    value.resize(got < need ? got : 0);
    return Narrow(value);
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// "\\.\COM11" -> "COM11"; a name with no device prefix stays as it is.
std::string deviceName(const std::string& path)
{
    if (startsWith(path, kDevicePrefixUtf8) || startsWith(path, "\\\\?\\"))
        return path.substr(4);
    return path;
}

// A bare device name ("COM11") is opened through the device namespace;
// whatever else is given (a path) is taken as it is.
std::string devicePathOf(const std::string& value)
{
    if (startsWith(value, kDevicePrefixUtf8) || startsWith(value, "\\\\?\\"))
        return value;
    if (value.find_first_of("\\/:") == std::string::npos)
        return kDevicePrefixUtf8 + value;
    return value;
}

std::string upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// The registry's serial device map: each port's name and the device name of
// the driver that serves it.
struct SystemPort {
    std::string name;   // "COM3"
    std::string driver; // "\Device\Serial0", "\Device\VCP0"
};

std::vector<SystemPort> systemPorts()
{
    std::vector<SystemPort> ports;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return ports;
    for (DWORD i = 0;; ++i) {
        wchar_t name[512];
        DWORD nameLength = static_cast<DWORD>(std::size(name));
        wchar_t data[256] = {};
        DWORD dataBytes = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        const LONG r = ::RegEnumValueW(key, i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data),
                                       &dataBytes);
        if (r == ERROR_MORE_DATA)
            continue; // no port name is that long
        if (r != ERROR_SUCCESS)
            break;
        if (type != REG_SZ)
            continue;
        data[dataBytes / sizeof(wchar_t)] = L'\0';
        ports.push_back({Narrow(data), Narrow(std::wstring(name, nameLength))});
    }
    ::RegCloseKey(key);
    // COM2 before COM10.
    std::sort(ports.begin(), ports.end(), [](const SystemPort& a, const SystemPort& b) {
        const auto number = [](const std::string& n) {
            return startsWith(upper(n), "COM") ? std::atoi(n.c_str() + 3) : 0;
        };
        return std::make_pair(number(a.name), a.name) < std::make_pair(number(b.name), b.name);
    });
    return ports;
}

// The friendly names SetupAPI keeps for the present ports, by port name
// ("COM3" -> "USB Serial Port (COM3)"). Empty where the system keeps none.
std::map<std::string, std::string> friendlyNames()
{
    std::map<std::string, std::string> names;
    HDEVINFO set = ::SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return names;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &info); ++i) {
        HKEY key = ::SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        wchar_t port[256] = {};
        DWORD bytes = sizeof port - sizeof(wchar_t);
        DWORD type = 0;
        const LONG r = ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(port), &bytes);
        ::RegCloseKey(key);
        if (r != ERROR_SUCCESS || type != REG_SZ)
            continue;
        port[bytes / sizeof(wchar_t)] = L'\0';
        wchar_t friendly[512] = {};
        if (::SetupDiGetDeviceRegistryPropertyW(set, &info, SPDRP_FRIENDLYNAME, &type, reinterpret_cast<BYTE*>(friendly),
                                                sizeof friendly - sizeof(wchar_t), nullptr) &&
            type == REG_SZ)
            names[upper(Narrow(port))] = Narrow(friendly);
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return names;
}

std::string friendlyName(const std::map<std::string, std::string>& names, const std::string& path)
{
    const auto it = names.find(upper(deviceName(path)));
    return it == names.end() ? std::string() : it->second;
}

} // namespace

std::string DeviceRoot() { return {}; }

std::string PortMapPath() { return {}; }

std::string PortMapProblem() { return {}; }

std::string EnvironmentDevice(TPortType port)
{
    const std::string value = environment("VELTRIS_COM" + std::to_string(static_cast<int>(port) + 1));
    return value.empty() ? value : devicePathOf(value);
}

std::vector<PortDevice> ResolvePorts(int count)
{
    const auto names = friendlyNames();
    std::vector<PortDevice> out;
    for (int n = 1; n <= count; ++n) {
        PortDevice d;
        d.path = EnvironmentDevice(static_cast<TPortType>(n - 1));
        d.how = PortSource::Environment;
        if (d.path.empty()) {
            d.path = kDevicePrefixUtf8 + "COM" + std::to_string(n);
            d.how = PortSource::Default;
        }
        d.byIdName = friendlyName(names, d.path);
        out.push_back(d);
    }
    return out;
}

bool DevicePresent(const std::string& path)
{
    if (path.empty())
        return false;
    const std::string name = deviceName(path);
    if (name.size() == path.size()) // a path in the file system
        return ::GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
    // A device name the system defines now; the registry's map lists the
    // ports of drivers that define their names only while opened.
    wchar_t target[1024];
    if (::QueryDosDeviceW(Widen(name).c_str(), target, static_cast<DWORD>(std::size(target))) != 0 ||
        ::GetLastError() == ERROR_INSUFFICIENT_BUFFER)
        return true;
    const auto ports = systemPorts();
    if (std::any_of(ports.begin(), ports.end(), [&](const SystemPort& p) { return upper(p.name) == upper(name); }))
        return true;
    // Neither knows the name: a port Wine keeps as a link in its dosdevices
    // folder is seen only by opening it, for no access (let in beside another
    // opener; on Windows nothing answers to a name the system does not
    // define). A port someone holds is there.
    HANDLE h = ::CreateFileW(Widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                             nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        ::CloseHandle(h);
        return true;
    }
    const DWORD e = ::GetLastError();
    return e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION || e == ERROR_BUSY;
}

DeviceIdentity IdentityOf(const std::string& path)
{
    DeviceIdentity id;
    if (!DevicePresent(path))
        return id; // nothing there
    // The port number is the system's, kept per adapter; its friendly name
    // says which kind of device holds it now.
    id.byIdName = friendlyName(friendlyNames(), path);
    return id;
}

std::string ListPortsText()
{
    std::string text;
    const auto ports = ResolvePorts(4);
    for (size_t i = 0; i < ports.size(); ++i) {
        const PortDevice& d = ports[i];
        text += "COM" + std::to_string(i + 1) + "  " + d.path + "  (" + std::string(PortSourceName(d.how)) + ")";
        text += DevicePresent(d.path) ? "  present" : "  missing";
        if (!d.byIdName.empty())
            text += "  " + d.byIdName;
        text += "\n";
    }
    const auto system = systemPorts();
    const auto names = friendlyNames();
    text += system.empty() ? "No serial ports in HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM.\n"
                           : "Serial ports of this system (HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM):\n";
    for (const SystemPort& p : system) {
        text += "  " + p.name + "  " + p.driver;
        const std::string friendly = friendlyName(names, p.name);
        if (!friendly.empty())
            text += "  " + friendly;
        text += "\n";
    }
    return text;
}

} // namespace veltris
