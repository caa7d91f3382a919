#include "platform/program_settings.h"

#include "platform/win32_text.h"

#include <filesystem>

namespace veltris {

std::string ConfigFilePath(const std::string& name)
{
    std::wstring folder(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetEnvironmentVariableW(L"APPDATA", folder.data(), static_cast<DWORD>(folder.size()));
        if (n < folder.size()) {
            folder.resize(n);
            break;
        }
        folder.resize(n);
    }
    if (folder.empty() || !std::filesystem::path(folder).is_absolute())
        return {};
    while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    return Narrow(folder) + "\\Veltris\\" + name;
}

void MakeSettingsFolder(const std::string& path)
{
    const std::string folder = path.substr(0, path.find_last_of("\\/"));
    const size_t above = folder.find_last_of("\\/");
    if (above != std::string::npos && above > 2)
        ::CreateDirectoryW(Widen(folder.substr(0, above)).c_str(), nullptr);
    ::CreateDirectoryW(Widen(folder).c_str(), nullptr);
}

} // namespace veltris
