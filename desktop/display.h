// Whether the window system the program would start on is there at all,
// asked before Qt is started (which ends the program with an abort when it
// finds no display).
#pragma once

#include <string>

namespace veltris {

// Why none of the platforms Qt would try answers, as a line for the user
// ("veltris: cannot open the display (...)"); "" when one does, or when the
// platform needs no display. `platform` is the -platform option, `display`
// the -display option ("" when not given).
std::string WindowSystemProblem(const std::string& platform, const std::string& display);

} // namespace veltris
