// Where the program keeps its own files under the user's base folders: an
// absolute $VARIABLE, else $HOME/<underHome>; a relative value is passed over
// (it would put our folders wherever the program was started). Empty when
// neither is usable.
#pragma once

#include <cstdlib>
#include <string>

namespace veltris {

inline std::string XdgFolder(const char* variable, const char* underHome)
{
    std::string folder;
    if (const char* value = std::getenv(variable); value && *value == '/')
        folder = value;
    else if (const char* home = std::getenv("HOME"); home && *home == '/')
        folder = std::string(home) + "/" + underHome;
    else
        return {};
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

} // namespace veltris
