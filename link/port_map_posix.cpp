// The Linux side of port_map.h: the environment, the port map, the devices
// present under /dev and /sys, and /dev/ttyS<n-1>.
#include "link/port_map.h"
#include "link/port_map_file.h"

#include "platform/errors.h"
#include "platform/program_settings.h"
#include "platform/syserror.h"
#include "platform/textfile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace veltris {

namespace {

constexpr int kPorts = 8;
std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    size_t e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::string normal(const std::string& path)
{
    std::string p = std::filesystem::path(path).lexically_normal().string();
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string realPath(const std::string& path)
{
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

bool within(const std::string& path, const std::string& folder)
{
    return path == folder || path.rfind(folder + "/", 0) == 0;
}

// The device root as given and as it really is (it may be reached through a
// link), so that both lexical and resolved paths can be held against it.
struct Root {
    std::string given, real;
    Root() : given(DeviceRoot()), real(given.empty() ? std::string() : realPath(given)) {}
    bool holds(const std::string& path) const
    {
        return given.empty() || within(path, given) || (!real.empty() && within(path, real));
    }
    bool holdsSys(const std::string& path) const
    {
        const std::string sys = given.empty() ? "/sys" : given + "/sys";
        return within(path, sys) || (!real.empty() && within(path, real + "/sys"));
    }
    std::string dev() const { return given + "/dev"; }
    std::string byId() const { return given + "/dev/serial/by-id"; }
};

// The device node a path stands for: its links followed one by one, as long
// as they stay in the device root. On a real machine that is where the path
// leads (/dev/serial/by-id/usb-... -> /dev/ttyUSB0); in a fake tree a node
// may itself be a link to a real terminal, which is not followed.
std::string nodeOf(const Root& root, const std::string& path)
{
    std::string p = normal(path);
    for (int hops = 0; hops < 40; ++hops) {
        char buf[PATH_MAX];
        const ssize_t n = readlink(p.c_str(), buf, sizeof buf - 1);
        if (n <= 0)
            break;
        const std::string target(buf, static_cast<size_t>(n));
        const std::string next = normal(target[0] == '/' ? target : folderOf(p) + "/" + target);
        if (!root.holds(next))
            break;
        p = next;
    }
    return p;
}

// A by-id name stands for a device only when its link leads to a node in the
// root's dev/.
bool byIdLeadsIn(const Root& root, const std::string& link, std::string* node = nullptr)
{
    const std::string n = nodeOf(root, link);
    if (node)
        *node = n;
    return within(n, root.dev()) && !within(n, root.byId());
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

// A small sysfs attribute (a port type, a USB descriptor string, the console
// list), read only where it really lies under the root's sys/, without
// blocking and never more than a page.
std::string readSys(const Root& root, const std::string& path)
{
    const std::string real = realPath(path);
    if (real.empty() || !root.holdsSys(real))
        return {};
    const int fd = ::open(real.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return {};
    std::string text;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0)
            text.assign(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return trim(text);
}

// The nodes of the active system consoles ("ttyS0" -> <root>/dev/ttyS0).
std::vector<std::string> consoleNodes(const Root& root)
{
    std::vector<std::string> nodes;
    std::istringstream names(readSys(root, root.given + "/sys/class/tty/console/active"));
    for (std::string name; names >> name;)
        if (name.find('/') == std::string::npos && name != "." && name != "..")
            nodes.push_back(root.dev() + "/" + name);
    return nodes;
}

bool isConsole(const Root& root, const std::vector<std::string>& consoles, const std::string& path)
{
    const std::string node = nodeOf(root, path);
    return std::find(consoles.begin(), consoles.end(), node) != consoles.end();
}

// Replaces the map whole (WritePortMap), its lines ending in LF, as a
// configuration file's on Linux do. Only the configuration folder and ours in
// it are made, never the folders above them.
bool writeMap(const std::string& path, const std::string& held, const std::vector<std::string>& lines)
{
    const std::string folder = folderOf(path);
    mkdir(folderOf(folder).c_str(), 0700);
    mkdir(folder.c_str(), 0700);
    return WritePortMap(path, held, lines, "\n");
}

// Serial devices present now, adapters first, each once; never a console.
std::vector<PortDevice> presentDevices(const Root& root, const std::vector<std::string>& consoles)
{
    std::vector<PortDevice> found;
    const std::string byId = root.byId();
    for (const auto& name : entries(byId)) {
        const std::string link = byId + "/" + name;
        std::string node;
        if (!byIdLeadsIn(root, link, &node) || isConsole(root, consoles, link))
            continue;
        found.push_back({link, PortSource::AssignedNow, name, false, PortRefusal::None, {}});
    }
    std::vector<std::pair<int, std::string>> uarts;
    for (const auto& name : entries(root.given + "/sys/class/tty")) {
        if (name.rfind("ttyS", 0) != 0 || name.size() == 4 ||
            name.find_first_not_of("0123456789", 4) != std::string::npos)
            continue;
        // The driver's port type; 0 is "unknown": a UART with no hardware behind it.
        const std::string type = readSys(root, root.given + "/sys/class/tty/" + name + "/type");
        const std::string node = root.dev() + "/" + name;
        if (!type.empty() && std::atoi(type.c_str()) != 0 && !isConsole(root, consoles, node))
            uarts.emplace_back(std::atoi(name.c_str() + 4), node);
    }
    std::sort(uarts.begin(), uarts.end());
    for (const auto& u : uarts)
        found.push_back({u.second, PortSource::AssignedNow, {}, false, PortRefusal::None, {}});
    return found;
}

std::string byIdNameOf(const Root& root, const std::string& path)
{
    const std::string byId = root.byId() + "/";
    if (path.rfind(byId, 0) == 0)
        return byIdLeadsIn(root, path) ? path.substr(byId.size()) : std::string();
    // A path naming the device itself: its stable name, if it has one now.
    const std::string node = nodeOf(root, path);
    if (!root.holds(node))
        return {};
    for (const auto& name : entries(root.byId())) {
        std::string n;
        if (byIdLeadsIn(root, byId + name, &n) && n == node)
            return name;
    }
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

std::string PortMapPath() { return ConfigFilePath("ports"); }

std::vector<PortDevice> ResolvePorts(int count)
{
    std::vector<PortDevice> out(static_cast<size_t>(count));
    std::vector<bool> fromEnv(static_cast<size_t>(count), false);
    bool allFromEnv = true;
    const Root root;
    const std::vector<std::string> consoles = consoleNodes(root);
    for (int n = 1; n <= count; ++n) {
        std::string var = "VELTRIS_COM" + std::to_string(n);
        if (const char* value = std::getenv(var.c_str()); value && *value) {
            out[static_cast<size_t>(n - 1)] = {value, PortSource::Environment, {}, isConsole(root, consoles, value),
                                                PortRefusal::None, {}};
            fromEnv[static_cast<size_t>(n - 1)] = true;
        } else {
            allFromEnv = false;
        }
    }
    if (allFromEnv)
        return out;

    const std::string mapPath = PortMapPath();
    PortMapFile map = mapPath.empty() ? PortMapFile{{}, {}, false} : ReadPortMap(mapPath, kPorts);
    std::map<int, std::string> assigned;
    // New devices: not in the map by name or by the node they lead to.
    std::vector<std::string> known;
    for (const auto& [n, device] : map.ports) {
        known.push_back(device);
        known.push_back(nodeOf(root, device));
    }
    for (const auto& d : presentDevices(root, consoles)) {
        if (std::find(known.begin(), known.end(), d.path) != known.end() ||
            std::find(known.begin(), known.end(), nodeOf(root, d.path)) != known.end())
            continue;
        int free = 1;
        while (free <= kPorts && (map.ports.count(free) || assigned.count(free)))
            ++free;
        if (free > kPorts)
            break;
        assigned[free] = d.path;
        known.push_back(d.path);
        known.push_back(nodeOf(root, d.path));
    }
    if (!assigned.empty() && map.writable) {
        std::vector<std::string> lines;
        if (map.text.empty())
            lines.push_back(kPortMapHeading);
        for (const auto& [n, device] : assigned)
            lines.push_back("COM" + std::to_string(n) + "=" + device);
        writeMap(mapPath, map.text, lines); // a map that cannot be written still maps this run
    }
    for (int n = 1; n <= count; ++n) {
        PortDevice& d = out[static_cast<size_t>(n - 1)];
        if (fromEnv[static_cast<size_t>(n - 1)])
            continue;
        if (auto it = map.ports.find(n); it != map.ports.end())
            d = {it->second, PortSource::Map, byIdNameOf(root, it->second), false, PortRefusal::None, {}};
        else if (auto a = assigned.find(n); a != assigned.end())
            d = {a->second, PortSource::AssignedNow, byIdNameOf(root, a->second), false, PortRefusal::None, {}};
        else
            d = {root.dev() + "/ttyS" + std::to_string(n - 1), PortSource::Default, {}, false, PortRefusal::None, {}};
        d.console = isConsole(root, consoles, d.path);
        // The console is opened only when the user named it; by-id names are
        // followed only into the device root.
        if (d.console && d.how == PortSource::Default)
            d.refusal = PortRefusal::Console;
        else if (d.path.rfind(root.byId() + "/", 0) == 0 && !byIdLeadsIn(root, d.path))
            d.refusal = PortRefusal::OutsideDeviceRoot;
    }
    return out;
}

bool DevicePresent(const std::string& path)
{
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

DeviceIdentity IdentityOf(const std::string& path)
{
    DeviceIdentity id;
    const Root root;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return id; // nothing there
    const std::string node = nodeOf(root, path);
    if (!root.holds(node) || within(node, root.byId()))
        return id; // outside the device tree: nothing known of it
    id.byIdName = byIdNameOf(root, path);
    // A USB serial adapter's tty leads in sysfs to its interface
    // (".../1-2.3:1.0/ttyUSB0", an ACM device's to ".../1-2.3:1.0"), whose
    // parent is the USB device with its descriptor strings.
    std::string dir = realPath(root.given + "/sys/class/tty/" + nameOf(node) + "/device");
    std::string interface;
    for (int up = 0; up < 8 && !dir.empty() && root.holdsSys(dir); ++up) {
        if (!readSys(root, dir + "/idVendor").empty()) {
            id.vendor = readSys(root, dir + "/idVendor");
            id.product = readSys(root, dir + "/idProduct");
            id.serial = readSys(root, dir + "/serial");
            id.usbPort = interface.empty() ? nameOf(dir) : interface;
            break;
        }
        if (nameOf(dir).find(':') != std::string::npos)
            interface = nameOf(dir);
        dir = folderOf(dir);
    }
    return id;
}

std::string EnvironmentDevice(TPortType port)
{
    const std::string var = "VELTRIS_COM" + std::to_string(static_cast<int>(port) + 1);
    const char* value = std::getenv(var.c_str());
    return value ? value : "";
}

std::string ListPortsText()
{
    std::string text;
    const Root root;
    const auto ports = ResolvePorts(4);
    for (size_t i = 0; i < ports.size(); ++i) {
        const PortDevice& d = ports[i];
        const std::string node = nodeOf(root, d.path);
        text += "COM" + std::to_string(i + 1) + "  " + d.path;
        if (node != d.path)
            text += " -> " + node;
        text += "  (" + std::string(PortSourceName(d.how)) + ")";
        struct stat st {};
        if (d.refusal == PortRefusal::OutsideDeviceRoot)
            text += "  refused: leads out of the device root";
        else
            text += stat(d.path.c_str(), &st) == 0 ? "  present" : "  missing";
        if (d.console)
            text += d.refusal == PortRefusal::Console ? "  system console: not opened unless named in VELTRIS_COM" + std::to_string(i + 1) +
                                    " or the port map"
                              : "  system console";
        text += "\n";
    }
    return text;
}

} // namespace veltris
