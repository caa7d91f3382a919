// What the window manager is asked for a window's frame, beyond what Qt's
// window flags can say, and what it tells about the frame it has drawn.
#pragma once

#include <QRect>

class QMargins;
class QWidget;

namespace veltris {

// A title bar with no buttons and no system menu, on a fixed-size window that
// can only be moved: the Motif hints (decorations: border and title;
// functions: move) that window managers read. Does nothing where the window
// system is not X11.
void RequestTitleBarOnly(QWidget* window);

// A window that the program keeps maximised itself: a title bar with the
// system menu, minimise and close buttons and a sizing border, but no
// maximise button (decorations), while maximising stays allowed (functions).
// Qt leaves MAXIMIZE out of the functions along with the button, and most
// window managers then refuse every request to maximise the window, the
// program's own included. Does nothing where the window system is not X11.
void RequestNoMaximiseButton(QWidget* window);

// A window that is to float over the others at the size it asks for, as a
// dialog does (_NET_WM_WINDOW_TYPE_DIALOG), with no owner window: tiling
// window managers otherwise give it a tile of their choosing. Set before the
// window is first shown. Does nothing where the window system is not X11.
void RequestDialogType(QWidget* window);

// On Wayland, where a surface has no window type, what marks a window as a
// dialog is the window it belongs to (its transient parent): tiling
// compositors float it at the size it asks for, as RequestDialogType has X11
// window managers do. Given before each show, as the window's surface is
// made anew then. Does nothing where the window system is not Wayland.
void RequestDialogOf(QWidget* window, QWidget* owner);

// The window belongs to `owner`: the window manager keeps it above that
// window, and only that one (not above other programs), as Windows does for an
// owned window. Qt marks only dialogs and tool windows so on X11, and drops
// the mark at each show: given after every show. Qt gives the owner itself on
// Windows (the widget's parent) and on Wayland (the transient parent).
// Does nothing where the window system is not X11.
void RequestOwner(QWidget* window, QWidget* owner);

// The owner of `window` was activated: the owned window is put back above
// it, without taking the focus. Windows keeps an owned window above its
// owner by itself, but Wine does not for one with a title bar of its own.
// Does nothing elsewhere (there a raise could move the focus to it).
void KeepAboveOwner(QWidget* window);

// Asks the window manager once more to maximise a shown window, whatever Qt
// believes its state to be (a window manager may report a window maximised
// that it has not made any larger). X11 only; false elsewhere.
bool RequestMaximise(QWidget* window);

// The frame the window manager has put around a window (its
// _NET_FRAME_EXTENTS, read from the server now): false where there is none.
// Qt keeps its own copy of the frame, which can lag behind a change of state
// (a maximised window often has a thinner frame than a restored one).
bool ReadFrameExtents(QWidget* window, QMargins& extents);

// The work area the window manager publishes (_NET_WORKAREA of the first
// desktop): false where it publishes none.
bool ReadWorkArea(QRect& area);

// The available area (work area) of the window's screen, as Qt knows it.
QRect AvailableArea(const QWidget* window);

// Whether the frame a window gets can be read back once it is shown (X11,
// Windows); not where the toolkit draws it (Wayland) or there is none
// (offscreen).
bool FrameReadBack();

// Whether windows are Wayland surfaces: no window learns or chooses its
// position there.
bool OnWayland();

// Whether the window system draws the frames of the program's windows, title
// bar and buttons included: true on X11 and Windows, where a window manager
// does, and under a Wayland compositor that offers to (it announces the
// decoration manager, as KWin and sway do). Elsewhere on Wayland (weston,
// GNOME's mutter) a window's client draws its frame; Qt's own there shows
// minimise, maximise and close whatever the window asks for, so the program
// draws its own (TitleBar). Asked of the compositor once, on a connection of
// its own.
bool SystemDrawsFrames();

// A window's outer bounds, frame included, as they really are now:
// - X11: the window manager's frame extents when it publishes them; else the
//   frame Qt reports, less what lies outside the work area of a maximised
//   window (a window manager's shadow is no part of the frame);
// - Wayland: at the top-left corner of the screen's available area, the
//   window's real size with the frame Qt draws; a maximised window that the
//   compositor frames itself (it tells its clients nothing of its frame) has
//   the available area it fills with that frame.
QRect OuterBounds(const QWidget* window);

// A window's outer bounds and its client area as they are now, for a window
// in the normal state: where the window manager publishes no frame extents
// (weston's X window manager), Qt keeps the frame and the place where it
// last saw them, and the window manager resizes and moves its frame after a
// restore without Qt learning of it: read from the X server then. Elsewhere
// OuterBounds and Qt's geometry.
void BoundsNow(const QWidget* window, QRect& outer, QRect& client);

// Whether a shown window fills the work area as a maximised window does,
// going by what the window manager has confirmed: on X11 with a published
// work area, its frame covers the work area and its client area lies inside
// it; on X11 without one, the same of the whole screen, once the window
// manager has set the maximised state on the window (where it knows that
// state); elsewhere, the window manager (or compositor) reports it maximised.
bool FillsWorkArea(const QWidget* window);

// Keeps a top-level window centred on the work area by its outer bounds:
// placed by an estimate of its frame before it is shown, and put right once
// the window manager has framed it. Each time the window is shown until
// `everyShow` is false after the first (then the user's place is kept).
void CentreByFrame(QWidget* window, bool everyShow);

// The Motif hints of a window as the window manager sees them: flags,
// functions, decorations; false where there is no X11 window or none is set.
struct MotifHints {
    unsigned long flags = 0, functions = 0, decorations = 0;
};
bool ReadMotifHints(QWidget* window, MotifHints& hints);

} // namespace veltris
