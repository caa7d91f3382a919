// What the window manager is asked for a window's frame, beyond what Qt's
// window flags can say.
#pragma once

class QMargins;
class QWidget;

namespace veltris {

// A title bar with no buttons and no system menu, on a fixed-size window that
// can only be moved: the Motif hints (decorations: border and title;
// functions: move) that window managers read. Does nothing where the window
// system is not X11.
void RequestTitleBarOnly(QWidget* window);

// The frame the window manager has put around a window (its
// _NET_FRAME_EXTENTS, read from the server now): false where there is none.
// Qt keeps its own copy of the frame, which can lag behind a change of state
// (a maximised window often has a thinner frame than a restored one).
bool ReadFrameExtents(QWidget* window, QMargins& extents);

// The Motif hints of a window as the window manager sees them: flags,
// functions, decorations; false where there is no X11 window or none is set.
struct MotifHints {
    unsigned long flags = 0, functions = 0, decorations = 0;
};
bool ReadMotifHints(QWidget* window, MotifHints& hints);

} // namespace veltris
