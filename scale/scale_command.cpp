/*
 * Picks a string literal for each command, so the returned view stays valid; Read uses the final
 * return.
 */
#include "scale/scale_command.h"

namespace veltris {

std::string_view CommandBytes(ScaleCommand command)
{
    switch (command) {
    case ScaleCommand::Tare:
        return "ST\r\n";
    case ScaleCommand::Zero:
        return "SZ\r\n";
    case ScaleCommand::Read:
        break;
    }
    return "SI\r\n";
}

} // namespace veltris
