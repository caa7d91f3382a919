#include "ui/info.h"

#include "desktop/title_bar.h"
#include "desktop/window_system.h"
#include "ui/artwork.h"

#include <QApplication>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>

namespace veltris {

TForm3* Form3 = nullptr;

TForm3::TForm3(QWidget* parent) : THelpForm(parent)
{
    HelpContext = 30;
    setWindowTitle(QStringLiteral("About producer"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFrameShape(QFrame::NoFrame);
    setBackgroundRole(QPalette::Window);
    setWidgetResizable(false);

    // The client area at design size is 618 x 614; the picture is drawn from
    // its top-left corner at its own size and clipped; Cancel lies over it.
    auto* content = new QWidget;
    content->setFixedSize(618, 614);
    Image1 = new QLabel(content);
    Image1->setGeometry(0, 0, 618, 614);
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1->setPixmap(AboutPicture());
    Button1 = new QPushButton(QStringLiteral("Cancel"), content);
    Button1->setGeometry(536, 560, 75, 25);
    // The focused button is pressed by Enter as by Space.
    Button1->setAutoDefault(true);
    setWidget(content);
    setFocusProxy(Button1);
    connect(Button1, &QPushButton::clicked, this, Guarded([this](bool) { Button1Click(Button1); }));
    // Where the window system draws no frame, the program's own, around the
    // client area.
    const TitleBar* bar = TitleBar::Give(this, [this](const QMargins& frame) { setViewportMargins(frame); });
    resize(QSize(618, 614).grownBy(bar ? bar->Frame() : QMargins()));
    // Floats at the size it asks for under a tiling window manager too.
    Desktop().RequestDialogType(this);
    // Centred on the work area by its frame the first time it shows; after
    // that it keeps the place it was given.
    CentreByFrame(this, false);
}

TForm3::~TForm3()
{
    if (Form3 == this)
        Form3 = nullptr;
}

void TForm3::ShowAbout()
{
    if (QWidget* active = QApplication::activeWindow(); active && active != this)
        returnTo_ = active;
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    // Floats over the window it was opened from under a tiling Wayland
    // compositor too.
    Desktop().RequestDialogOf(this, returnTo_);
    show();
    raise();
    activateWindow();
    Button1->setFocus();
}

void TForm3::Button1Click(QObject*) { hide(); }

void TForm3::hideEvent(QHideEvent* e)
{
    QScrollArea::hideEvent(e);
    // The focus goes back to the window About... was chosen from. Some window
    // managers leave it nowhere when a window goes (keys then do nothing
    // until a click): asked for outright.
    if (!e->spontaneous() && returnTo_ && returnTo_->isVisible() && !returnTo_->isMinimized()) {
        returnTo_->raise();
        returnTo_->activateWindow();
    }
}

} // namespace veltris
