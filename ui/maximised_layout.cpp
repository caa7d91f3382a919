#include "ui/maximised_layout.h"

#include "desktop/window_system.h"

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
    // Kept only where a restore lags behind the state (see
    // applyRestoredBounds): elsewhere the outer bounds can take a read from
    // the window system, not worth one per move.
    if (window_->isMaximized() && Desktop().RestoreLagsBehindState())
        maximisedSize_ = Desktop().OuterBounds(window_).size();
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
    if (!Desktop().SizeSettled(window_, restoredBounds_.size())) {
        if (!deadlinePassed_) {
            // Still on its way (the frame extents can change after the last
            // configure): look again shortly.
            settle_.Restart();
            return;
        }
        if (!askedAgain_) {
            // A window system that has only just started, or that let the
            // first request go by: asked once more, with another deadline.
            askedAgain_ = true;
            deadlinePassed_ = false;
            if (!Desktop().RequestMaximise(window_))
                window_->setWindowState((window_->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
            settle_.Restart();
            deadline_.Restart();
            return;
        }
        // The window system does not maximise this window: laid out for the
        // bounds it really has.
    }
    layoutPending_ = false;
    deadline_.Stop();
    layOut_();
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
    Desktop().BoundsNow(window_, frame, inner);
    if (frame == inner)
        return; // not framed yet
    // Where a restore lags behind the state, Qt gives the window back the
    // size it had before it was maximised once the system answers, over
    // bounds applied meanwhile: applied once the window has left its
    // maximised size.
    if (Desktop().RestoreLagsBehindState() && frame.size() == maximisedSize_)
        return;
    // A restored window whose frame still holds the whole available area,
    // with the window no longer in its middle (a frame's side borders are
    // alike), is in its maximised frame yet, where the system resizes the
    // frame after the window. Looked at again shortly, for a while.
    const int leftBorder = inner.left() - frame.left(), rightBorder = frame.right() - inner.right();
    if (Desktop().RestoredFrameLags() && frame.contains(AvailableArea(window_)) && leftBorder != rightBorder) {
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
