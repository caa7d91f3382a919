#include "platform/program.h"

#include <QFileInfo>

#include <cstdio>

#include <windows.h>
#include <shellapi.h>

namespace veltris {

// argv is in the ANSI code page, which cannot hold every file name: the
// command line is read again as the user typed it.
std::vector<std::string> ProgramArguments(int, char**)
{
    std::vector<std::string> args;
    int wideCount = 0;
    if (LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &wideCount)) {
        for (int i = 1; i < wideCount; ++i)
            args.push_back(QString::fromWCharArray(wide[i]).toStdString());
        ::LocalFree(wide);
    }
    return args;
}

// A program of the windowing subsystem has no console: started from a command
// prompt, what it prints goes to the prompt's console. Standard handles it was
// given (a pipe, a file, Wine's terminal) are kept.
void PrintToParentConsole()
{
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if ((out == nullptr || out == INVALID_HANDLE_VALUE) && ::AttachConsole(ATTACH_PARENT_PROCESS)) {
        std::freopen("CONOUT$", "w", stdout);
        std::freopen("CONOUT$", "w", stderr);
    }
}

QString ProgramFile()
{
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (n < name.size()) {
            name.resize(n);
            break;
        }
        name.resize(name.size() * 2);
    }
    return QFileInfo(QString::fromStdWString(name)).canonicalFilePath();
}

} // namespace veltris
