/*
 * Places files under the XDG configuration folder and makes missing folders for the owner alone,
 * ignoring mkdir's failures.
 */
#include "platform/program_settings.h"

#include "platform/xdg.h"

#include <sys/stat.h>

namespace veltris {

std::string ConfigFilePath(const std::string& name)
{
    const std::string folder = XdgFolder("XDG_CONFIG_HOME", ".config");
    return folder.empty() ? folder : folder + "/veltris/" + name;
}

void MakeSettingsFolder(const std::string& path)
{
    const std::string folder = path.substr(0, path.rfind('/'));
    const size_t above = folder.rfind('/');
    // An index of 0 means the parent is the root, which needs no making.
    if (above != std::string::npos && above > 0)
        mkdir(folder.substr(0, above).c_str(), 0700);
    mkdir(folder.c_str(), 0700);
}

} // namespace veltris
