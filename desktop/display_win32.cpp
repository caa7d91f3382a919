#include "desktop/display.h"

namespace veltris {

// The Windows desktop is always there for a program the user starts.
std::string WindowSystemProblem(const std::string&, const std::string&) { return ""; }

} // namespace veltris
