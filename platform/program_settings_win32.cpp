/*
 * Builds paths in the roaming application data folder and makes the folders on the way, parent
 * first.
 */
#include "platform/program_settings.h"

#include "platform/known_folder_win32.h"
#include "platform/win32_text.h"

namespace veltris {

std::string ConfigFilePath(const std::string& name)
{
    // The roaming application data folder.
    std::wstring folder = KnownFolder(L"APPDATA", FOLDERID_RoamingAppData);
    if (folder.empty())
        return {};
    // Three characters are kept so that a drive root such as "C:\" stays whole.
    while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    return Narrow(folder) + "\\Veltris\\" + name;
}

void MakeSettingsFolder(const std::string& path)
{
    const std::string folder = path.substr(0, path.find_last_of("\\/"));
    const size_t above = folder.find_last_of("\\/");
    // For the folder "C:\Veltris" `above` is 2: the parent is the drive itself.
    if (above != std::string::npos && above > 2)
        ::CreateDirectoryW(Widen(folder.substr(0, above)).c_str(), nullptr);
    ::CreateDirectoryW(Widen(folder).c_str(), nullptr);
}

} // namespace veltris
