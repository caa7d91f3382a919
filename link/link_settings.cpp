/*
 * Turns port values into their names.
 */
#include "link/link_settings.h"

namespace veltris {

// Values count from 0, so 2 gives "COM3".
std::string PortName(TPortType port) { return "COM" + std::to_string(static_cast<int>(port) + 1); }

} // namespace veltris
