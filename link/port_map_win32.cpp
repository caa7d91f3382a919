// The Windows side of port_map.h: the environment, the port map in
// %APPDATA%\Veltris, the serial ports the system has, and \\.\COMn.
// What the system knows of its ports: the ports class of SetupAPI (each
// present port's device instance, its name "COM7" and its friendly name
// "USB-SERIAL CH340 (COM7)"), and the serial device map in the registry
// (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM: driver device name -> "COMn"). Wine
// lists neither for a port it keeps as a link in its dosdevices folder: such
// a port is found by opening its name.
#include "link/port_map.h"
#include "link/port_map_file.h"

#include "platform/program_settings.h"
#include "platform/win32_text.h"

#include <windows.h>
// After windows.h, which it needs.
#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>
#include <map>
#include <vector>

namespace veltris {

namespace {

const std::string kDevicePrefixUtf8 = "\\\\.\\";
constexpr int kPorts = 8;
// The ports the settings dialog offers: Windows' own keep their numbers there.
constexpr int kOwnNumbers = 4;
// Windows numbers its ports up to COM256.
constexpr int kSystemPorts = 256;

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

// A port of the ports class: its name, device instance and friendly name.
struct ClassPort {
    std::string name;     // "COM7"
    std::string instance; // "USB\VID_1A86&PID_7523\5&2A1&0&2"
    std::string friendly; // "USB-SERIAL CH340 (COM7)"
};

std::vector<ClassPort> classPorts()
{
    std::vector<ClassPort> ports;
    HDEVINFO set = ::SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return ports;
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
        ClassPort p;
        p.name = upper(Narrow(port));
        if (p.name.rfind("COM", 0) != 0)
            continue; // a printer port
        wchar_t instance[512] = {};
        if (::SetupDiGetDeviceInstanceIdW(set, &info, instance, static_cast<DWORD>(std::size(instance)) - 1, nullptr))
            p.instance = Narrow(instance);
        wchar_t friendly[512] = {};
        if (::SetupDiGetDeviceRegistryPropertyW(set, &info, SPDRP_FRIENDLYNAME, &type, reinterpret_cast<BYTE*>(friendly),
                                                sizeof friendly - sizeof(wchar_t), nullptr) &&
            type == REG_SZ)
            p.friendly = Narrow(friendly);
        ports.push_back(p);
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return ports;
}

int numberOf(const std::string& name)
{
    const std::string n = upper(name);
    if (n.rfind("COM", 0) != 0 || n.size() < 4 || n.find_first_not_of("0123456789", 3) != std::string::npos)
        return 0;
    return std::atoi(n.c_str() + 3);
}

// An adapter on a bus it can be unplugged from, known by its device instance.
bool pluggable(const std::string& instance)
{
    const std::string i = upper(instance);
    return i.rfind("USB\\", 0) == 0 || i.rfind("FTDIBUS\\", 0) == 0 || i.find("VID_") != std::string::npos;
}

// "USB-SERIAL CH340 (COM7)" -> "USB-SERIAL CH340".
std::string withoutPortName(const std::string& friendly, const std::string& name)
{
    const std::string suffix = " (" + name + ")";
    if (friendly.size() > suffix.size() && upper(friendly.substr(friendly.size() - suffix.size())) == suffix)
        return friendly.substr(0, friendly.size() - suffix.size());
    return friendly;
}

// Whether the system answers to a COM name: a port Wine keeps as a link in
// its dosdevices folder is seen only by opening it, for no access (let in
// beside another opener). A port someone holds is there.
bool opens(const std::string& name)
{
    HANDLE h = ::CreateFileW(Widen(kDevicePrefixUtf8 + name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        ::CloseHandle(h);
        return true;
    }
    const DWORD e = ::GetLastError();
    return e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION || e == ERROR_BUSY;
}

// A serial port the system has now.
struct Present {
    std::string name;     // "COM7"
    std::string instance; // its device instance, "" when the system lists none
    std::string friendly; // without the port's name
};

// The present ports in the order of their numbers, each once: those of the
// ports class, those of the serial device map, and the names that open.
std::vector<Present> presentPorts()
{
    std::vector<Present> found;
    std::set<std::string> names;
    for (const ClassPort& p : classPorts())
        if (names.insert(p.name).second)
            found.push_back({p.name, p.instance, withoutPortName(p.friendly, p.name)});
    for (const SystemPort& p : systemPorts())
        if (names.insert(upper(p.name)).second)
            found.push_back({upper(p.name), {}, {}});
    for (int n = 1; n <= kSystemPorts; ++n) {
        const std::string name = "COM" + std::to_string(n);
        if (!names.count(name) && opens(name)) {
            names.insert(name);
            found.push_back({name, {}, {}});
        }
    }
    std::sort(found.begin(), found.end(),
              [](const Present& a, const Present& b) { return numberOf(a.name) < numberOf(b.name); });
    return found;
}

// A map's device is a device instance ("USB\VID_...\..."), or a port's
// name or path ("COM7", "\\.\COM7").
bool isInstance(const std::string& device)
{
    return device.find('\\') != std::string::npos && !startsWith(device, "\\\\") && device.find(':') == std::string::npos;
}

const Present* findPresent(const std::vector<Present>& present, const std::string& device)
{
    for (const Present& p : present)
        if (isInstance(device) ? upper(p.instance) == upper(device) : p.name == upper(deviceName(device)))
            return &p;
    return nullptr;
}

// What the program's port `n` is, from a device present now.
PortDevice deviceOf(const Present& p, PortSource how)
{
    PortDevice d;
    d.path = kDevicePrefixUtf8 + p.name;
    d.how = how;
    d.byIdName = p.friendly;
    d.systemName = p.name;
    return d;
}

} // namespace

std::string DeviceRoot() { return {}; }

std::string PortMapPath() { return ConfigFilePath("ports"); }

std::string EnvironmentDevice(TPortType port)
{
    const std::string value = environment("VELTRIS_COM" + std::to_string(static_cast<int>(port) + 1));
    return value.empty() ? value : devicePathOf(value);
}

std::vector<PortDevice> ResolvePorts(int count)
{
    std::vector<PortDevice> out(static_cast<size_t>(count));
    std::vector<bool> fromEnv(static_cast<size_t>(count), false);
    bool allFromEnv = true;
    for (int n = 1; n <= count; ++n) {
        const std::string value = EnvironmentDevice(static_cast<TPortType>(n - 1));
        if (value.empty()) {
            allFromEnv = false;
            continue;
        }
        PortDevice& d = out[static_cast<size_t>(n - 1)];
        d.path = value;
        d.how = PortSource::Environment;
        d.systemName = deviceName(value);
        fromEnv[static_cast<size_t>(n - 1)] = true;
    }
    const std::vector<Present> present = presentPorts();
    for (int n = 1; n <= count; ++n)
        if (fromEnv[static_cast<size_t>(n - 1)])
            if (const Present* p = findPresent(present, out[static_cast<size_t>(n - 1)].path))
                out[static_cast<size_t>(n - 1)].byIdName = p->friendly;
    if (allFromEnv)
        return out;

    const std::string mapPath = PortMapPath();
    PortMapFile map = mapPath.empty() ? PortMapFile{{}, {}, false} : ReadPortMap(mapPath, kPorts);
    // Ports the map holds already, by instance or by name.
    std::set<const Present*> held;
    for (const auto& [n, device] : map.ports)
        if (const Present* p = findPresent(present, device))
            held.insert(p);
    std::vector<const Present*> fresh;
    for (const Present& p : present)
        if (!held.count(&p))
            fresh.push_back(&p);
    std::map<int, const Present*> assigned;
    const auto taken = [&](int n) { return map.ports.count(n) || assigned.count(n); };
    // Windows' own COM1 ... COM4 stay the program's where those are free...
    for (auto it = fresh.begin(); it != fresh.end();) {
        const int n = numberOf((*it)->name);
        if (n >= 1 && n <= kOwnNumbers && !taken(n)) {
            assigned[n] = *it;
            it = fresh.erase(it);
        } else {
            ++it;
        }
    }
    // ... then adapters, then the other ports, each the lowest free number.
    std::stable_partition(fresh.begin(), fresh.end(), [](const Present* p) { return pluggable(p->instance); });
    for (const Present* p : fresh) {
        int free = 1;
        while (free <= kPorts && taken(free))
            ++free;
        if (free > kPorts)
            break;
        assigned[free] = p;
    }
    if (!assigned.empty() && map.writable) {
        std::vector<std::string> lines;
        if (map.text.empty())
            lines.push_back(kPortMapHeading);
        for (const auto& [n, p] : assigned)
            lines.push_back("COM" + std::to_string(n) + "=" + (pluggable(p->instance) ? p->instance : p->name));
        // Only the program's own folder is made, never the folders above it.
        const std::wstring folder = Widen(mapPath.substr(0, mapPath.rfind('\\')));
        ::CreateDirectoryW(folder.c_str(), nullptr);
        WritePortMap(mapPath, map.text, lines, "\r\n"); // a map that cannot be written still maps this run
    }
    for (int n = 1; n <= count; ++n) {
        PortDevice& d = out[static_cast<size_t>(n - 1)];
        if (fromEnv[static_cast<size_t>(n - 1)])
            continue;
        if (auto it = map.ports.find(n); it != map.ports.end()) {
            if (const Present* p = findPresent(present, it->second)) {
                d = deviceOf(*p, PortSource::Map);
            } else if (isInstance(it->second)) {
                d.path = it->second; // shown as it is; not opened
                d.how = PortSource::Map;
                d.refusal = PortRefusal::Absent;
            } else {
                d.path = devicePathOf(it->second);
                d.how = PortSource::Map;
                d.systemName = deviceName(d.path);
            }
        } else if (auto a = assigned.find(n); a != assigned.end()) {
            d = deviceOf(*a->second, PortSource::AssignedNow);
        } else {
            d.path = kDevicePrefixUtf8 + "COM" + std::to_string(n);
            d.how = PortSource::Default;
            d.systemName = "COM" + std::to_string(n);
        }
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
    return opens(name);
}

DeviceIdentity IdentityOf(const std::string& path)
{
    DeviceIdentity id;
    if (!DevicePresent(path))
        return id; // nothing there
    // The device instance that holds the port's name now: another adapter
    // given the name meanwhile is not the one that went away.
    const std::string name = upper(deviceName(path));
    for (const ClassPort& p : classPorts())
        if (p.name == name)
            id.byIdName = p.instance;
    return id;
}

std::string ListPortsText()
{
    std::string text;
    const auto ports = ResolvePorts(4);
    for (size_t i = 0; i < ports.size(); ++i) {
        const PortDevice& d = ports[i];
        text += "COM" + std::to_string(i + 1) + "  " + d.path + "  (" + std::string(PortSourceName(d.how)) + ")";
        if (d.refusal == PortRefusal::Absent)
            text += "  not plugged in";
        else
            text += DevicePresent(d.path) ? "  present" : "  missing";
        if (!d.byIdName.empty())
            text += "  " + d.byIdName;
        text += "\n";
    }
    const std::string map = PortMapPath();
    text += map.empty() ? "No port map: the application data folder (APPDATA) is not known.\n"
                        : "Port map: " + map + "\n";
    if (!PortMapProblem().empty())
        text += "  " + PortMapProblem() + "\n";
    const auto present = presentPorts();
    text += present.empty() ? "No serial ports on this system.\n" : "Serial ports of this system:\n";
    for (const Present& p : present) {
        text += "  " + p.name;
        if (!p.friendly.empty())
            text += "  " + p.friendly;
        if (!p.instance.empty())
            text += "  " + p.instance;
        text += "\n";
    }
    return text;
}

} // namespace veltris
