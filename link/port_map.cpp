#include "link/port_map.h"

#include "platform/textfile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace veltris {

namespace {

constexpr int kPorts = 8;

std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r");
    size_t e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::string canonical(const std::string& path)
{
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : path;
}

std::vector<std::string> entries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                names.emplace_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The port map: number -> device path. Lines that are not "COMn=PATH" with n
// from 1 to 8 are kept as they are when the map is written again.
struct MapFile {
    std::map<int, std::string> ports;
    std::vector<std::string> lines;
};

MapFile readMap(const std::string& path)
{
    MapFile map;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        map.lines.push_back(line);
        std::string t = trim(line);
        if (t.empty() || t[0] == '#' || t.rfind("COM", 0) != 0)
            continue;
        size_t eq = t.find('=');
        if (eq == std::string::npos)
            continue;
        int n = std::atoi(trim(t.substr(3, eq - 3)).c_str());
        std::string device = trim(t.substr(eq + 1));
        if (n >= 1 && n <= kPorts && !device.empty() && !map.ports.count(n))
            map.ports[n] = device;
    }
    return map;
}

// Replaces the map whole, as every file of the program is (TextFileWriter);
// lines end in LF, as a configuration file on Linux does. Any failure leaves
// the old map as it was.
bool writeMap(const std::string& path, const std::vector<std::string>& lines)
{
    const std::string folder = path.substr(0, path.rfind('/'));
    // The configuration folder and the program's folder in it.
    for (size_t at = 1; at != std::string::npos; at = folder.find('/', at + 1))
        mkdir(folder.substr(0, at).c_str(), 0700);
    mkdir(folder.c_str(), 0700);
    try {
        TextFileWriter file(path);
        for (const auto& l : lines) {
            file.Write(l);
            file.Write("\n");
        }
        file.Close();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Serial devices present now, adapters first, each once.
std::vector<PortDevice> presentDevices()
{
    const std::string root = DeviceRoot();
    std::vector<PortDevice> found;
    const std::string byId = root + "/dev/serial/by-id";
    for (const auto& name : entries(byId))
        found.push_back({byId + "/" + name, "assigned now", name});
    std::vector<std::pair<int, std::string>> uarts;
    for (const auto& name : entries(root + "/sys/class/tty")) {
        if (name.rfind("ttyS", 0) != 0 || name.size() == 4 ||
            name.find_first_not_of("0123456789", 4) != std::string::npos)
            continue;
        // The driver's port type; 0 is "unknown": a UART with no hardware behind it.
        std::ifstream type(root + "/sys/class/tty/" + name + "/type");
        int t = 0;
        if (type >> t && t != 0)
            uarts.emplace_back(std::atoi(name.c_str() + 4), root + "/dev/" + name);
    }
    std::sort(uarts.begin(), uarts.end());
    for (const auto& u : uarts)
        found.push_back({u.second, "assigned now", {}});
    return found;
}

std::string byIdNameOf(const std::string& path)
{
    const std::string byId = DeviceRoot() + "/dev/serial/by-id/";
    if (path.rfind(byId, 0) == 0)
        return path.substr(byId.size());
    // A map line naming the device itself: its stable name, if it has one now.
    const std::string target = canonical(path);
    for (const auto& name : entries(byId))
        if (canonical(byId + name) == target)
            return name;
    return {};
}

} // namespace

std::string DeviceRoot()
{
    const char* root = std::getenv("VELTRIS_DEVICE_ROOT");
    std::string r = root && *root ? root : "";
    while (!r.empty() && r.back() == '/')
        r.pop_back();
    return r;
}

std::string PortMapPath()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string folder;
    if (config && *config == '/')
        folder = config;
    else if (const char* home = std::getenv("HOME"); home && *home)
        folder = std::string(home) + "/.config";
    else
        return {};
    return folder + "/veltris/ports";
}

std::vector<PortDevice> ResolvePorts(int count)
{
    std::vector<PortDevice> out(static_cast<size_t>(count));
    std::vector<bool> fromEnv(static_cast<size_t>(count), false);
    bool allFromEnv = true;
    for (int n = 1; n <= count; ++n) {
        std::string var = "VELTRIS_COM" + std::to_string(n);
        if (const char* value = std::getenv(var.c_str()); value && *value) {
            out[static_cast<size_t>(n - 1)] = {value, "environment", {}};
            fromEnv[static_cast<size_t>(n - 1)] = true;
        } else {
            allFromEnv = false;
        }
    }
    if (allFromEnv)
        return out;

    const std::string mapPath = PortMapPath();
    MapFile map = mapPath.empty() ? MapFile{} : readMap(mapPath);
    std::map<int, std::string> assigned;
    // New devices: not in the map by name or by what they lead to.
    std::vector<std::string> known;
    for (const auto& [n, device] : map.ports) {
        known.push_back(device);
        known.push_back(canonical(device));
    }
    for (const auto& d : presentDevices()) {
        if (std::find(known.begin(), known.end(), d.path) != known.end() ||
            std::find(known.begin(), known.end(), canonical(d.path)) != known.end())
            continue;
        int free = 1;
        while (free <= kPorts && (map.ports.count(free) || assigned.count(free)))
            ++free;
        if (free > kPorts)
            break;
        assigned[free] = d.path;
        known.push_back(d.path);
        known.push_back(canonical(d.path));
    }
    if (!assigned.empty() && !mapPath.empty()) {
        std::vector<std::string> lines = map.lines;
        if (lines.empty())
            lines.push_back("# Veltris port map: which device each COM number stands for. Edit by hand if you like.");
        for (const auto& [n, device] : assigned)
            lines.push_back("COM" + std::to_string(n) + "=" + device);
        writeMap(mapPath, lines); // a map that cannot be written still maps this run
    }
    for (int n = 1; n <= count; ++n) {
        PortDevice& d = out[static_cast<size_t>(n - 1)];
        if (fromEnv[static_cast<size_t>(n - 1)])
            continue;
        if (auto it = map.ports.find(n); it != map.ports.end())
            d = {it->second, "map", byIdNameOf(it->second)};
        else if (auto a = assigned.find(n); a != assigned.end())
            d = {a->second, "assigned now", byIdNameOf(a->second)};
        else
            d = {"/dev/ttyS" + std::to_string(n - 1), "default", {}};
    }
    return out;
}

PortDevice ResolvePort(TPortType port)
{
    const int n = static_cast<int>(port) + 1;
    return ResolvePorts(n).back();
}

std::string ListPortsText()
{
    std::string text;
    const auto ports = ResolvePorts(4);
    for (size_t i = 0; i < ports.size(); ++i) {
        const PortDevice& d = ports[i];
        std::string target = canonical(d.path);
        text += "COM" + std::to_string(i + 1) + "  " + d.path;
        if (target != d.path)
            text += " -> " + target;
        text += "  (" + d.how + ")\n";
    }
    return text;
}

} // namespace veltris
