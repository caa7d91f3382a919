// What the program asks of the window system its windows live in, beyond
// what Qt's window flags can say, and what it reads back of what the system
// has done with them: frames, outer bounds, maximise and restore.
//
// One implementation for each window system, in a file of its own:
// window_system_x11.cpp, window_system_wayland.cpp, window_system_win32.cpp.
// The build takes the Win32 one on Windows; elsewhere X11 or Wayland is
// chosen once, from the platform plugin the application runs on
// (window_system_posix.cpp). Whatever a window manager or compositor is known
// to do is written down in its window system's file, and nowhere else: the
// rest of the program asks the questions below and never asks which system
// it runs on. Something new the program asks of the window system (typing
// into the active window, a key taken whatever window is active) is a new
// member here, with its answer in each of the three files.
#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

#include <memory>

class QWidget;

namespace veltris {

class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // --- Frames

    // Whether the window system draws the frames of the program's windows,
    // title bar and buttons included. Where it does not, the program draws
    // its own (TitleBar).
    virtual bool DrawsFrames() = 0;

    // Whether the frame a window gets can be read back once it is shown; not
    // where the toolkit draws it, or where there is none (offscreen).
    virtual bool FrameReadBack() = 0;

    // A title bar with no buttons and no system menu, on a fixed-size window
    // that can only be moved.
    virtual void RequestTitleBarOnly(QWidget* window) = 0;

    // A window that the program keeps maximised itself: a title bar with
    // the system menu, minimise and close buttons and a sizing border, but
    // no maximise button, while maximising stays allowed.
    virtual void RequestNoMaximiseButton(QWidget* window) = 0;

    // A window that is to float over the others at the size it asks for, as
    // a dialog does, with no owner window: tiling window managers otherwise
    // give it a tile of their choosing. Set before the window is first shown.
    virtual void RequestDialogType(QWidget* window) = 0;

    // The same where what marks a window as a dialog is the window it
    // belongs to: given before each show.
    virtual void RequestDialogOf(QWidget* window, QWidget* owner) = 0;

    // The frame the window system has put around a shown window, read from
    // it now: false where it tells none. Qt keeps its own copy of the frame,
    // which can lag behind a change of state (a maximised window often has
    // a thinner frame than a restored one).
    virtual bool ReadFrameExtents(QWidget* window, QMargins& extents) = 0;

    // --- Outer bounds

    // The work area the window system publishes: false where it publishes
    // none.
    virtual bool ReadWorkArea(QRect& area) = 0;

    // A window's outer bounds, frame included, as they really are now.
    virtual QRect OuterBounds(const QWidget* window) = 0;

    // A window's outer bounds and its client area as they are now, for a
    // window in the normal state, where Qt's own copy of them can lag behind
    // the window system.
    virtual void BoundsNow(const QWidget* window, QRect& outer, QRect& client) = 0;

    // Whether windows choose their place on the screen (and can be centred
    // by the program): not where the system places every window itself.
    virtual bool PlacesWindows() = 0;

    // --- Maximise and restore

    // Asks the window system once more to maximise a shown window, whatever
    // Qt believes its state to be (a window system may report a window
    // maximised that it has not made any larger). False where it cannot be
    // asked directly.
    virtual bool RequestMaximise(QWidget* window) = 0;

    // Whether a shown window fills the work area as a maximised window does,
    // going by what the window system has confirmed.
    virtual bool FillsWorkArea(const QWidget* window) = 0;

    // Whether the window system has settled the size of a window it was
    // asked to maximise: it fills the work area, or the system has answered
    // with a size of its own in its place (a tiling one keeps the window in
    // its tile), which asking again or waiting would not change.
    // `restoredOuter` is the outer size the program gave the window in the
    // normal state.
    virtual bool SizeSettled(const QWidget* window, QSize restoredOuter) = 0;

    // Whether a restore asked through Qt counts as done at once while the
    // window keeps its maximised size until the system answers (Qt then gives
    // it back the size it had before, over bounds applied meanwhile).
    virtual bool RestoreLagsBehindState() = 0;

    // Whether the system may resize a restored window's frame only after
    // the window itself, so that a frame still holding the whole available
    // area is the maximised one yet.
    virtual bool RestoredFrameLags() = 0;

    // The Motif hints of a window as an X11 window manager sees them: flags,
    // functions, decorations; false where there is no X11 window or none is
    // set.
    struct MotifHints {
        unsigned long flags = 0, functions = 0, decorations = 0;
    };
    virtual bool ReadMotifHints(QWidget* window, MotifHints& hints) = 0;
};

// The window system the program runs on, chosen on first use (once the
// application object exists) and kept for the program's life.
WindowSystem& Desktop();

// Made by each build's window-system file: the one for this platform.
std::unique_ptr<WindowSystem> MakeWindowSystem();

// The available area (work area) of the window's screen, as Qt knows it.
QRect AvailableArea(const QWidget* window);

// Keeps a top-level window centred on the work area by its outer bounds:
// placed by an estimate of its frame before it is shown, and put right once
// the window system has framed it. Each time the window is shown until
// `everyShow` is false after the first (then the user's place is kept).
// Nothing where the system places windows itself.
void CentreByFrame(QWidget* window, bool everyShow);

} // namespace veltris
