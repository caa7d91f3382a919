// The port map's file, as both systems keep it: lines "COM1=<device>", "#"
// starting a comment, CR LF, CR or LF ending a line, a 26 ending the text.
// What the file holds is kept byte for byte when the map is written again
// (the user's comments, their line ends); the program only adds lines at its
// end. A map that cannot be read or written never stops the program.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace veltris {

struct PortMapFile {
    std::map<int, std::string> ports; // number -> device, as written
    std::string text;                 // the file as read
    bool writable = true;             // false when what is there could not be read whole
};

// The map's ports 1 ... `ports`; none when there is no file yet. A file that
// cannot be read, or is larger than a map can be, is not used, and why is
// said once per run (PortMapProblem, port_map.h).
PortMapFile ReadPortMap(const std::string& path, int ports);
// Replaces the map whole (TextFileWriter): what it held, then the new lines,
// each ending in `lineEnd`. Any failure leaves the old map as it was; the
// folder must exist.
bool WritePortMap(const std::string& path, const std::string& held, const std::vector<std::string>& lines,
                  const char* lineEnd);
// The first line of a new map.
extern const char* const kPortMapHeading;

} // namespace veltris
