#include "ui/maximised_layout.h"

#include "platform/window_hints.h"

#include <QWidget>

namespace veltris {

namespace {
constexpr uint32_t kSettleMs = 60;
constexpr uint32_t kMaximiseDeadlineMs = 1500;
// How many times a restored window's frame is looked at again while it is
// still the maximised one (about two seconds' worth of settling).
constexpr int kStaleFrameLooks = 30;

bool maximisedOrMinimised(const QWidget* w)
{
    return w->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen);
}
} // namespace

MaximisedLayout::MaximisedLayout(QWidget* window, const QRect& restoredBounds, std::function<void()> layOut)
    : window_(window), restoredBounds_(restoredBounds), layOut_(std::move(layOut)), settle_(kSettleMs),
      deadline_(kMaximiseDeadlineMs)
{
    for (TTimer* t : {&settle_, &deadline_}) {
        t->SetEnabled(false);
        t->SetSingleShot(true);
    }
    settle_.SetOnTimer([this] { layoutWhenSettled(); });
    deadline_.SetOnTimer([this] {
        settle_.Stop();
        deadlinePassed_ = true;
        layoutWhenSettled();
    });
}

void MaximisedLayout::StateChanged()
{
    if ((!maximisedOrMinimised(window_) && !restoredBoundsApplied_ && window_->isVisible()) || layoutPending_)
        settle_.Restart();
}

void MaximisedLayout::GeometryChanged()
{
    // Kept for the restore on Wayland alone (see applyRestoredBounds): on X11
    // the outer bounds are read from the server, not worth a read per move.
    if (window_->isMaximized() && OnWayland())
        maximisedSize_ = OuterBounds(window_).size();
    if (layoutPending_ || !restoredBoundsApplied_)
        settle_.Restart();
}

void MaximisedLayout::Await()
{
    layoutPending_ = true;
    askedAgain_ = false;
    deadlinePassed_ = false;
    settle_.Restart();
    deadline_.Restart();
}

void MaximisedLayout::layoutWhenSettled()
{
    if (!restoredBoundsApplied_ && window_->isVisible() && !maximisedOrMinimised(window_))
        applyRestoredBounds();
    if (!layoutPending_)
        return;
    if (window_->isMinimized())
        return; // looked at again when it comes back (StateChanged)
    if (!FillsWorkArea(window_) && !sizedByCompositor()) {
        if (!deadlinePassed_) {
            // Still on its way (the frame extents can change after the last
            // configure): look again shortly.
            settle_.Restart();
            return;
        }
        if (!askedAgain_) {
            // A window manager that has only just started, or that let the
            // first request go by: asked once more, with another deadline.
            askedAgain_ = true;
            deadlinePassed_ = false;
            if (!RequestMaximise(window_))
                window_->setWindowState((window_->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
            settle_.Restart();
            deadline_.Restart();
            return;
        }
        // The window manager does not maximise this window: laid out for the
        // bounds it really has.
    }
    layoutPending_ = false;
    deadline_.Stop();
    layOut_();
}

bool MaximisedLayout::sizedByCompositor() const
{
    // On Wayland the compositor answers each request to maximise with the
    // state and the size it gives the window, and Qt's state is the
    // compositor's: back to normal since the request means the answer is no.
    // A tiling compositor says no and gives a window its tile: a size the
    // program never gave it (its own size in the normal state is the
    // restored one: outside the frame once the restored bounds are applied,
    // inside it until then, as the window was created with them). Such a
    // window keeps the size it has; asking again, and waiting, would change
    // nothing. A window that still has its own size has had no answer yet
    // (mutter, under load, answers after the geometry has settled).
    return OnWayland() && !maximisedOrMinimised(window_) && OuterBounds(window_).size() != restoredBounds_.size() &&
           window_->size() != restoredBounds_.size();
}

void MaximisedLayout::applyRestoredBounds()
{
    // A window that draws its own frame (TitleBar) was created with its
    // outer bounds: nothing to put right. (Resized now, before the
    // compositor's first answer, it would be taken out of the maximised
    // state it was shown in.)
    if (window_->windowFlags() & Qt::FramelessWindowHint) {
        restoredBoundsApplied_ = true;
        return;
    }
    QRect frame, inner;
    BoundsNow(window_, frame, inner);
    if (frame == inner)
        return; // not framed yet
    // On Wayland Qt takes a restore asked through it (its own title bar's
    // button) as done at once, while the window keeps its maximised size
    // until the compositor answers; Qt then gives it back the size it had
    // before it was maximised, over bounds applied meanwhile. Applied once
    // the window has left its maximised size.
    if (OnWayland() && frame.size() == maximisedSize_)
        return;
    // A restored window whose frame still holds the whole available area,
    // with the window no longer in its middle (a frame's side borders are
    // alike), is in its maximised frame yet: the window manager resizes its
    // frame after the window (weston's X window manager; on Wayland the
    // maximised size above tells). Looked at again shortly, for a while.
    const int leftBorder = inner.left() - frame.left(), rightBorder = frame.right() - inner.right();
    if (!OnWayland() && frame.contains(AvailableArea(window_)) && leftBorder != rightBorder) {
        if (++staleFrameLooks_ < kStaleFrameLooks)
            settle_.Restart();
        return;
    }
    const QSize frameExtra = frame.size() - inner.size();
    restoredBoundsApplied_ = true;
    window_->move(restoredBounds_.topLeft());
    window_->resize(restoredBounds_.size() - frameExtra);
}

} // namespace veltris
