#include "app/prezentacja.h"

#include "ui/artwork.h"
#include "ui/glowny.h"
#include "desktop/title_bar.h"
#include "desktop/window_system.h"

#include <QApplication>
#include <QLabel>

namespace veltris {

TForm1* Form1 = nullptr;

TForm1::TForm1(QWidget* parent) : THelpForm(parent), Timer1(4000)
{
    HelpContext = 10;
    HelpFile = "veltris.hlp";
    setWindowTitle(QStringLiteral(" "));
    // A fixed-size window with a title bar and no buttons at all.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(483, 586);
    // Qt asks for the title bar alone with functions only, which window
    // managers answer with their default decorations: ask for it outright.
    Desktop().RequestTitleBarOnly(this);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    setAutoFillBackground(true);
    Image1 = new QLabel(this);
    Image1->setGeometry(0, 0, 489, 601);
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1->setPixmap(SplashPicture());
    // Where the window system draws no frame, the program's own: a title bar
    // above the picture, and no sizing border on a window of a fixed size.
    TitleBar::Give(this, [this](const QMargins& frame) {
        Image1->move(frame.left(), frame.top());
        setFixedSize(QSize(483, 586).grownBy(frame));
    });
    // Centred on the work area by its frame, title bar included.
    CentreByFrame(this, true);
    // The count starts with the window's creation, not with its appearance.
    Timer1.SetOnTimer(Guarded([this] { Timer1Timer(this); }));
}

TForm1::~TForm1()
{
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::Timer1Timer(QObject*)
{
    Timer1.SetInterval(0);
    Timer1.SetEnabled(false);
    handedOver_ = true;
    hide();
    if (Form2) {
        Form2->setWindowState(Qt::WindowMaximized);
        Form2->show();
        Form2->raise();
        Form2->activateWindow();
    }
}

} // namespace veltris
