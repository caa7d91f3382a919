/*
 * Carries the five link settings between a port and a text file of numeric codes. On reading, each
 * line goes through StrToInt, then the range check, then the port's setter. The file has no
 * labels, so the order of the reads must match the order of the writes.
 */
#include "link/settings_file.h"

#include "link/com_port.h"
#include "platform/convert.h"
#include "platform/textfile.h"

namespace veltris {

namespace {
// The value for a code, or the design default when the code is out of range.
template <typename E> E valueOrDefault(int code, E designDefault, int maxCode = ValueCount<E>())
{
    // Text that is no number never gets here: StrToInt has already raised.
    return FromSettingsCode<E>(code, maxCode).value_or(designDefault);
}
} // namespace

void ReadSettingsFile(TComPort& port, const std::string& path)
{
    const LinkSettings defaults;
    TextFileReader file(path);
    // The port has its own limit, kUsablePorts; the other four use their type's value count.
    port.SetPort(valueOrDefault(StrToInt(file.ReadLine()), defaults.Port, kUsablePorts));
    port.SetBaudRate(valueOrDefault(StrToInt(file.ReadLine()), defaults.BaudRate));
    port.SetStopBits(valueOrDefault(StrToInt(file.ReadLine()), defaults.StopBits));
    port.SetDataBits(valueOrDefault(StrToInt(file.ReadLine()), defaults.DataBits));
    port.SetParityBits(valueOrDefault(StrToInt(file.ReadLine()), defaults.Parity));
    file.Close();
}

void WriteSettingsFile(const TComPort& port, const std::string& path) { WriteSettingsFile(port.Settings(), path); }

void WriteSettingsFile(const LinkSettings& settings, const std::string& path)
{
    TextFileWriter file(path);
    file.WriteLine(std::to_string(SettingsCode(settings.Port)));
    file.WriteLine(std::to_string(SettingsCode(settings.BaudRate)));
    file.WriteLine(std::to_string(SettingsCode(settings.StopBits)));
    file.WriteLine(std::to_string(SettingsCode(settings.DataBits)));
    file.WriteLine(std::to_string(SettingsCode(settings.Parity)));
    file.Close();
}

} // namespace veltris
