// The settings reader: whatever the file holds, the settings afterwards are
// valid values, and only the two file errors can come out.
#include "link/com_port.h"
#include "platform/errors.h"
#include "link/settings_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = [] {
        char tmpl[] = "/tmp/veltris-fuzz-settings-XXXXXX";
        int fd = mkstemp(tmpl);
        close(fd);
        return std::string(tmpl);
    }();
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    veltris::TComPort port;
    try {
        veltris::ReadSettingsFile(port, path);
    } catch (const veltris::EConvertError&) {
    }
    const auto& s = port.Settings();
    using namespace veltris;
    if (static_cast<int>(s.Port) < 0 || static_cast<int>(s.Port) >= kUsablePorts ||
        static_cast<int>(s.BaudRate) < 0 || static_cast<int>(s.BaudRate) >= ValueCount<TBaudRate>() ||
        static_cast<int>(s.StopBits) < 0 || static_cast<int>(s.StopBits) >= ValueCount<TStopBits>() ||
        static_cast<int>(s.DataBits) < 0 || static_cast<int>(s.DataBits) >= ValueCount<TDataBits>() ||
        static_cast<int>(s.Parity) < 0 || static_cast<int>(s.Parity) >= ValueCount<TParityBits>())
        std::abort();
    // What is written back reads back the same.
    WriteSettingsFile(port, path);
    TComPort again;
    ReadSettingsFile(again, path);
    if (!(again.Settings() == s))
        std::abort();
    return 0;
}
