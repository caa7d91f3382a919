// The commands the program sends the scale: tare, zero and read the weight
// now. Written once here, so that the main window's buttons and the
// Weighings window send the same bytes.
#pragma once

#include <string_view>

namespace veltris {

enum class ScaleCommand { Tare, Zero, Read };

// The command's bytes, its line end included: "ST", "SZ" or "SI", then CR LF.
std::string_view CommandBytes(ScaleCommand command);

} // namespace veltris
