// The settings file: five lines, each a settings code in decimal digits and
// CR LF, in the order port, baud rate, stop bits, data bits, parity.
#pragma once

#include "link/link_settings.h"

#include <string>

namespace veltris {

class TComPort;

constexpr const char* kSettingsFileName = "setuprs232.txt";

// Reads the file and assigns its values to the port's settings one line at a
// time, so that a failure leaves the values read before it. A code outside its
// line's range leaves that setting at its design default. Raises EInOutError or
// EConvertError.
void ReadSettingsFile(TComPort& port, const std::string& path = kSettingsFileName);

// Replaces the file with the port's five settings. Raises EInOutError; the old
// file is left as it was on any failure.
void WriteSettingsFile(const TComPort& port, const std::string& path = kSettingsFileName);
// The same for settings held outside a port: a folder the program has just
// made for itself is given the design defaults this way.
void WriteSettingsFile(const LinkSettings& settings, const std::string& path = kSettingsFileName);

} // namespace veltris
