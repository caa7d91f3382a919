#include "link/port_map_file.h"

#include "link/port_map.h"

#include "platform/errors.h"
#include "platform/syserror.h"
#include "platform/textfile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

namespace veltris {

namespace {

// A map is a handful of lines; anything larger is not one (a log, a device
// behind a link) and is not read into memory.
constexpr uint64_t kMapMax = 1024 * 1024;

std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    size_t e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::string& problemText()
{
    static std::string text;
    return text;
}

// Said once per run: the map is consulted at every open and every second while
// a lost device is awaited.
void noteProblem(const std::string& text)
{
    static std::set<std::string> said;
    problemText() = text;
    if (said.insert(text).second)
        std::fprintf(stderr, "veltris: %s\n", text.c_str());
}

} // namespace

const char* const kPortMapHeading =
    "# Veltris port map: which device each COM number stands for. Edit by hand if you like.";

std::string PortMapProblem() { return problemText(); }

// Read like every file of ours: without blocking, a regular file only, up to
// the size it had when opened; and refused when larger than a map can be.
PortMapFile ReadPortMap(const std::string& path, int ports)
{
    PortMapFile map;
    problemText().clear();
    try {
        TextFileReader in(path);
        if (in.Size() > kMapMax) {
            map.writable = false;
            noteProblem("the port map " + path + " is larger than 1 MB and is not used");
            return map;
        }
        in.ReadRest(map.text);
    } catch (const EInOutError& e) {
        if (e.ErrorCode() == winerr::FileNotFound || e.ErrorCode() == winerr::PathNotFound)
            return map; // none yet: it is made when a device is first assigned
        map.writable = false;
        noteProblem(e.ErrorCode() == winerr::AccessDenied
                        ? "the port map " + path + " is not a file that can be read and is not used"
                        : "the port map " + path + " cannot be read (" + e.Message() + ") and is not used");
        return map;
    }
    // Lines end in LF on Linux, CR LF on Windows, CR from elsewhere: each
    // ends one; a 26 ends the text, as in every text file the program reads.
    std::string text = map.text.substr(0, map.text.find('\x1a'));
    std::replace(text.begin(), text.end(), '\r', '\n');
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::string t = trim(line);
        if (t.empty() || t[0] == '#' || t.rfind("COM", 0) != 0)
            continue;
        size_t eq = t.find('=');
        if (eq == std::string::npos)
            continue;
        int n = std::atoi(trim(t.substr(3, eq - 3)).c_str());
        std::string device = trim(t.substr(eq + 1));
        if (n >= 1 && n <= ports && !device.empty() && !map.ports.count(n))
            map.ports[n] = device;
    }
    return map;
}

bool WritePortMap(const std::string& path, const std::string& held, const std::vector<std::string>& lines,
                  const char* lineEnd)
{
    try {
        TextFileWriter file(path);
        file.Write(held);
        if (!held.empty() && held.back() != '\n' && held.back() != '\r')
            file.Write(lineEnd);
        for (const auto& l : lines) {
            file.Write(l);
            file.Write(lineEnd);
        }
        file.Close();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace veltris
