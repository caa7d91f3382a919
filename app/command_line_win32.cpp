/*
 * Supplies the Windows work folder inside the user's Documents, and the help's words for it; an
 * empty result means it cannot be used.
 */
#include "app/command_line.h"
#include "app/command_line_os.h"

#include "platform/win32_text.h"

#include <shlobj.h>
#include <windows.h>

namespace veltris {

const char* DesktopOptionText()
{
    return "work in the folder Documents\\Veltris (created when\n"
           "                     missing), as when started from the Start menu\n";
}

std::string DesktopWorkFolder(bool* made)
{
    if (made)
        *made = false;
    PWSTR documents = nullptr;
    if (FAILED(::SHGetKnownFolderPath(FOLDERID_Documents, KF_FLAG_CREATE, nullptr, &documents)))
        return {};
    // The path is copied into folder before the shell's buffer is freed.
    const std::wstring folder = std::wstring(documents) + L"\\Veltris";
    ::CoTaskMemFree(documents);
    if (::CreateDirectoryW(folder.c_str(), nullptr)) {
        if (made)
            *made = true;
    } else if (::GetLastError() != ERROR_ALREADY_EXISTS) {
        return {};
    }
    // An existing name passed the step above even if it is a file, so the attributes decide.
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return {};
    return Narrow(folder);
}

} // namespace veltris
