#include "desktop/title_bar.h"

#include "desktop/window_system.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include <array>

namespace veltris {

// A strip of the sizing border: pressed, the window system sizes the window
// by the edges it holds, as it does by a frame of its own.
class Grip : public QWidget {
public:
    Grip(QWidget* window, Qt::Edges edges) : QWidget(window), edges_(edges)
    {
        const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
        const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
        if (horizontal && vertical) {
            const bool falling = edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge);
            setCursor(falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor);
        } else {
            setCursor(horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor);
        }
    }
    Qt::Edges Edges() const { return edges_; }

protected:
    void mousePressEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton && window()->windowHandle())
            window()->windowHandle()->startSystemResize(edges_);
    }

private:
    Qt::Edges edges_;
};

namespace {
enum class Glyph { Minimise, Close };
} // namespace

// A button of the bar: its glyph drawn in the bar's own colours, so that it
// reads on the active and the inactive bar alike.
class BarButton : public QAbstractButton {
public:
    BarButton(TitleBar* bar, Glyph glyph) : QAbstractButton(bar), bar_(bar), glyph_(glyph)
    {
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_Hover);
        setFixedSize(TitleBar::kHeight - 4, TitleBar::kHeight - 4);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor ink = bar_->foreground();
        if (isDown() || underMouse()) {
            QColor shade = ink;
            shade.setAlpha(isDown() ? 90 : 50);
            p.fillRect(rect(), shade);
        }
        p.setPen(QPen(ink, 1.6));
        const QRectF r = QRectF(rect()).adjusted(7, 7, -7, -7);
        if (glyph_ == Glyph::Minimise) {
            p.drawLine(QPointF(r.left(), r.bottom()), QPointF(r.right(), r.bottom()));
        } else {
            p.drawLine(r.topLeft(), r.bottomRight());
            p.drawLine(r.topRight(), r.bottomLeft());
        }
    }

private:
    TitleBar* bar_;
    Glyph glyph_;
};

namespace {
constexpr std::array<Qt::Edges, 8> kGripEdges = {
    Qt::TopEdge,    Qt::BottomEdge,  Qt::LeftEdge, Qt::RightEdge, Qt::TopEdge | Qt::LeftEdge, Qt::TopEdge | Qt::RightEdge,
    Qt::BottomEdge | Qt::LeftEdge, Qt::BottomEdge | Qt::RightEdge,
};
} // namespace

TitleBar* TitleBar::Give(QWidget* window, std::function<void(const QMargins&)> placeContent)
{
    if (Desktop().DrawsFrames())
        return nullptr;
    window->setWindowFlags(window->windowFlags() | Qt::FramelessWindowHint);
    // A minimum size of its own, so that the border coming and going with
    // the maximised state changes none: a layout's minimum would follow it,
    // and each change is told to the compositor (GNOME's mutter then answers
    // a minimise with the restored size in the maximised state).
    if (window->minimumSize() != window->maximumSize())
        window->setMinimumSize(4 * kHeight, kHeight + 2 * kBorder);
    return new TitleBar(window, std::move(placeContent));
}

TitleBar::TitleBar(QWidget* window, std::function<void(const QMargins&)> placeContent)
    : QWidget(window), window_(window), placeContent_(std::move(placeContent))
{
    setObjectName(QStringLiteral("titleBar"));
    // The bar's own look, not the window's (the main window's small font).
    QFont f = QApplication::font();
    f.setBold(true);
    setFont(f);
    auto button = [this](Glyph glyph, const QString& tip) {
        auto* b = new BarButton(this, glyph);
        b->setToolTip(tip);
        return b;
    };
    const Qt::WindowFlags flags = window->windowFlags();
    if (flags & Qt::WindowMinimizeButtonHint) {
        minimise_ = button(Glyph::Minimise, QStringLiteral("Minimize"));
        connect(minimise_, &QAbstractButton::clicked, window, [window] { window->showMinimized(); });
    }
    if (flags & Qt::WindowCloseButtonHint) {
        close_ = button(Glyph::Close, QStringLiteral("Close"));
        connect(close_, &QAbstractButton::clicked, window, [window] { window->close(); });
    }
    for (Qt::Edges edges : kGripEdges)
        grips_.push_back(new Grip(window, edges));
    window->installEventFilter(this);
    placeFrame();
}

bool TitleBar::sizable() const
{
    return !(window_->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) &&
           window_->minimumSize() != window_->maximumSize();
}

QMargins TitleBar::Frame() const
{
    const int b = sizable() ? kBorder : 0;
    return QMargins(b, b + kHeight, b, b);
}

void TitleBar::placeFrame()
{
    const QMargins frame = Frame();
    const int b = frame.left();
    const QRect all = window_->rect();
    setGeometry(b, b, all.width() - 2 * b, kHeight);
    int right = width() - 2;
    for (QAbstractButton* button : {close_, minimise_}) {
        if (!button)
            continue;
        right -= button->width();
        button->move(right, 2);
        right -= 2;
    }
    // The sizing border: a side spans the window between the corners, a
    // corner is a square of four border widths.
    const int w = all.width(), h = all.height(), c = 4 * kBorder;
    for (Grip* grip : grips_) {
        grip->setVisible(b > 0);
        const Qt::Edges e = grip->Edges();
        const bool across = e & (Qt::LeftEdge | Qt::RightEdge), upDown = e & (Qt::TopEdge | Qt::BottomEdge);
        const int stripWidth = across ? (upDown ? c : b) : w - 2 * c;
        const int stripHeight = upDown ? (across ? c : b) : h - 2 * c;
        const int x = e & Qt::LeftEdge ? 0 : e & Qt::RightEdge ? w - stripWidth : c;
        const int y = e & Qt::TopEdge ? 0 : e & Qt::BottomEdge ? h - stripHeight : c;
        grip->setGeometry(x, y, stripWidth, stripHeight);
        grip->raise();
    }
    // A corner grip reaches into the bar's ends: the buttons stay above it.
    raise();
    if (frame != placed_) {
        placed_ = frame;
        placeContent_(frame);
    }
}

QColor TitleBar::background() const
{
    return palette().color(window_->isActiveWindow() ? QPalette::Highlight : QPalette::Mid);
}

QColor TitleBar::foreground() const
{
    return palette().color(window_->isActiveWindow() ? QPalette::HighlightedText : QPalette::Window);
}

void TitleBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), background());
    p.setPen(foreground());
    int right = width();
    for (QAbstractButton* button : {minimise_, close_})
        if (button)
            right = std::min(right, button->x());
    const QRect text(6, 0, std::max(0, right - 8), height());
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
               fontMetrics().elidedText(window_->windowTitle(), Qt::ElideRight, text.width()));
}

void TitleBar::mousePressEvent(QMouseEvent* e)
{
    // Dragged by its bar, the window is moved by the window system.
    if (e->button() == Qt::LeftButton && window_->windowHandle())
        window_->windowHandle()->startSystemMove();
}

bool TitleBar::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == window_) {
        switch (e->type()) {
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::WindowStateChange:
            placeFrame();
            break;
        case QEvent::WindowTitleChange:
        case QEvent::ActivationChange:
            update();
            break;
        default:
            break;
        }
    }
    return false;
}

} // namespace veltris
