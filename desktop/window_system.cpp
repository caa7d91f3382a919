#include "desktop/window_system.h"

#include "platform/timer.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <chrono>

// What every window system shares: the one the program runs on, where a
// window is centred, and how it is put right once its frame is known. The
// requests and read-backs themselves are each window system's own.
namespace veltris {

WindowSystem& Desktop()
{
    static const std::unique_ptr<WindowSystem> chosen = MakeWindowSystem();
    return *chosen;
}

QRect AvailableArea(const QWidget* window)
{
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

namespace {
// The frame the window system put around the last window it framed: the best
// guess for the next one before it is framed.
QMargins gLastFrame;

bool framed(const QWidget* window, QMargins& frame)
{
    if (Desktop().ReadFrameExtents(const_cast<QWidget*>(window), frame))
        return true;
    const QRect outer = Desktop().OuterBounds(window), inner = window->geometry();
    if (outer == inner)
        return false;
    frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                     outer.bottom() - inner.bottom());
    return true;
}

// Places the window's client area so that a frame of `frame` around it is
// centred on the work area.
void centreFor(QWidget* window, const QMargins& frame)
{
    const QRect area = AvailableArea(window);
    if (area.isEmpty())
        return;
    const QSize outer = window->size().grownBy(frame);
    const QPoint outerTopLeft = area.topLeft() + QPoint((area.width() - outer.width()) / 2,
                                                        (area.height() - outer.height()) / 2);
    const QRect client(outerTopLeft + QPoint(frame.left(), frame.top()), window->size());
    // setGeometry places the client area itself, whatever frame comes.
    if (window->geometry() != client)
        window->setGeometry(client);
}

class FrameCentring : public QObject {
public:
    FrameCentring(QWidget* window, bool everyShow) : QObject(window), window_(window), everyShow_(everyShow)
    {
        poll_.SetEnabled(false);
        poll_.SetOnTimer([this] { putRight(); });
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        // The show event comes before the window is mapped: the place given
        // now is where the window system puts it.
        if (watched == window_ && e->type() == QEvent::Show && !e->spontaneous() && (everyShow_ || !shownOnce_)) {
            shownOnce_ = true;
            if (!Desktop().PlacesWindows())
                return false;
            centreFor(window_, gLastFrame);
            if (Desktop().FrameReadBack()) {
                // Two seconds of the window system's time, however often
                // the timer looks.
                giveUpAt_ = Clock::now() + std::chrono::seconds(2);
                poll_.Restart();
            }
        }
        return false;
    }

private:
    // Once framed: centred by the frame it really has.
    void putRight()
    {
        QMargins frame;
        if (!window_->isVisible() || Clock::now() > giveUpAt_) {
            poll_.Stop();
            return;
        }
        if (!framed(window_, frame))
            return;
        poll_.Stop();
        gLastFrame = frame;
        centreFor(window_, frame);
    }

    QWidget* window_;
    bool everyShow_;
    bool shownOnce_ = false;
    using Clock = std::chrono::steady_clock;
    Clock::time_point giveUpAt_;
    TTimer poll_{20}; // looks for the frame until it comes
};
} // namespace

void CentreByFrame(QWidget* window, bool everyShow) { new FrameCentring(window, everyShow); }

} // namespace veltris
