/*
 * Supplies the Linux work folder, found through HOME, and the help's words for it; an empty result
 * means it cannot be used.
 */
#include "app/command_line.h"
#include "app/command_line_os.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace veltris {

const char* DesktopOptionText()
{
    return "work in the folder ~/Veltris (created when missing), as\n"
           "                     when started from the desktop menu\n";
}

std::string DesktopWorkFolder(bool* made)
{
    if (made)
        *made = false;
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        return {};
    std::string folder = std::string(home) + "/Veltris";
    if (mkdir(folder.c_str(), 0777) == 0) {
        if (made)
            *made = true;
    } else if (errno != EEXIST) {
        return {};
    }
    // An existing name passed the step above even if it is a file. stat follows links, so a link
    // to a folder is accepted.
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return {};
    return folder;
}

} // namespace veltris
