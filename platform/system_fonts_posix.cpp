// Linux: the desktop's fonts reach the program through Qt's platform theme.
#include "platform/system_fonts.h"

namespace veltris {

bool UseSystemFonts() { return false; }

bool SystemFontsInUse() { return false; }

} // namespace veltris
