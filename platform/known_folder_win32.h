// Where the program keeps its own files under the user's folders on Windows:
// the variable when it names an absolute folder (as on Linux the base
// folders' variables count, platform/xdg.h), else the folder Windows knows
// for it. Empty when neither is there.
#pragma once

#include <windows.h>

#include <shlobj.h>

#include <filesystem>
#include <string>

namespace veltris {

inline std::wstring KnownFolder(const wchar_t* variable, REFKNOWNFOLDERID id)
{
    std::wstring folder(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetEnvironmentVariableW(variable, folder.data(), static_cast<DWORD>(folder.size()));
        if (n < folder.size()) {
            folder.resize(n);
            break;
        }
        folder.resize(n);
    }
    if (!folder.empty() && std::filesystem::path(folder).is_absolute())
        return folder;
    folder.clear();
    PWSTR known = nullptr;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &known)))
        folder = known;
    ::CoTaskMemFree(known);
    return folder;
}

} // namespace veltris
