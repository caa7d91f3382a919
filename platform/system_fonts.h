// The system's own fonts and menu colours for the program's windows, where
// Qt's defaults do not match the system's own programs.
#pragma once

class QFont;

namespace veltris {

// Windows: the system's message font (its non-client metrics) becomes the
// font of every window, its menu font that of menus, and a menu's text keeps
// the system's menu text colour while the menu is open (Qt gives an open
// menu the inactive colours, which look disabled). Called once the
// application exists, before any window is made. Returns whether it did:
// elsewhere (Linux) the desktop's fonts come through Qt as they are, and
// nothing is done.
bool UseSystemFonts();

// Whether UseSystemFonts() put the system's fonts in place: windows that
// choose a font of their own then keep the system's.
bool SystemFontsInUse();

// The system's fixed-pitch font at `pixelSize`, or where that has no fixed
// pitch here (Windows' "Courier New" where it is missing, as under Wine) the
// first fixed-pitch font of the usual ones that is there: text laid out in
// cells of one width.
QFont FixedPitchFont(int pixelSize);

} // namespace veltris
