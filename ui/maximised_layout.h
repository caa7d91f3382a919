// The main window's layout after a maximise, and its restored bounds, as the
// window system confirms them.
//
// A window system maximises asynchronously: the size and the position of the
// maximised window arrive as separate configure events. The layout of an
// activation that had to maximise waits until they have stopped changing and
// the window system has settled the window's size (WindowSystem::SizeSettled);
// one that has not by a deadline is asked once more, and only after a second
// deadline is the window laid out for the bounds it really has. So W, H and
// T all come from one geometry the window system confirmed. A system that
// answers with a size of its own in place of the maximised state (a tiling
// one, which keeps the window in its tile) has confirmed that size: the
// window is laid out for it as soon as it has settled, with no deadline.
//
// The restored bounds are outer bounds; the frame is known only once the
// window system has framed the window, so they are applied when a restored
// window's geometry has settled.
#pragma once

#include "platform/timer.h"

#include <QRect>

#include <functional>

class QWidget;

namespace veltris {

class MaximisedLayout {
public:
    // `layOut` runs once per awaited activation, when the geometry is settled.
    MaximisedLayout(QWidget* window, const QRect& restoredBounds, std::function<void()> layOut);
    MaximisedLayout(const MaximisedLayout&) = delete;
    MaximisedLayout& operator=(const MaximisedLayout&) = delete;

    // The window has been asked to maximise: lay it out once it has settled.
    void Await();
    // Whether a layout waits for the geometry to settle.
    bool Pending() const { return layoutPending_; }
    // The window's size or position changed.
    void GeometryChanged();
    // The window's state (maximised, minimised, normal) changed.
    void StateChanged();

private:
    void layoutWhenSettled();
    void applyRestoredBounds();

    QWidget* window_;
    QRect restoredBounds_;
    std::function<void()> layOut_;
    bool layoutPending_ = false;
    // Whether the window system has been asked a second time to maximise,
    // and whether the current deadline has passed.
    bool askedAgain_ = false;
    bool deadlinePassed_ = false;
    bool restoredBoundsApplied_ = false;
    // How often the restored window's frame was found still maximised.
    int staleFrameLooks_ = 0;
    // The outer size the window last had maximised.
    QSize maximisedSize_;
    // How long the geometry must stay still to count as settled, and how long
    // an activation waits for the window system to maximise at all.
    TTimer settle_;
    TTimer deadline_;
};

} // namespace veltris
