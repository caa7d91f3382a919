// Windows: the fonts of the non-client metrics (SystemParametersInfo), as
// the system's own programs use them, and the system's menu text colour.
#include "platform/system_fonts.h"

#include "platform/win32_text.h"

#include <QApplication>
#include <QFont>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QStringList>

#include <windows.h>

namespace veltris {

namespace {

bool gInUse = false;

// The face the system really draws for a LOGFONT: the one it realises in a
// device context. A dialog font's face is often a name that stands for
// another ("MS Shell Dlg"), or one this system lacks (Wine without Tahoma
// draws DejaVu Sans); Qt takes such a name for a face of its own and matches
// it to whatever font comes first, a serif one as likely as not.
QString realisedFace(const LOGFONTW& lf, HDC screen)
{
    QString face;
    HFONT font = ::CreateFontIndirectW(&lf);
    if (!font || !screen)
        return face;
    HGDIOBJ old = ::SelectObject(screen, font);
    wchar_t name[LF_FACESIZE] = {};
    if (::GetTextFaceW(screen, LF_FACESIZE, name) > 0)
        face = QString::fromWCharArray(name);
    ::SelectObject(screen, old);
    ::DeleteObject(font);
    return face;
}

QColor systemColour(int which)
{
    const COLORREF c = ::GetSysColor(which);
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

// A LOGFONT as Qt's font: the face the system draws first, then the one named.
QFont fontOf(const LOGFONTW& lf, HDC screen)
{
    QFont font;
    const QString face = QString::fromStdWString(std::wstring(lf.lfFaceName));
    QStringList families{face};
    if (const QString drawn = realisedFace(lf, screen); !drawn.isEmpty() && drawn != face)
        families.prepend(drawn);
    font.setFamilies(families);
    font.setStyleHint(QFont::SansSerif);
    if (lf.lfHeight < 0) {
        // A character height in pixels at the screen's resolution, as points.
        const int dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSY) : 96;
        font.setPointSizeF(-lf.lfHeight * 72.0 / (dpi > 0 ? dpi : 96));
    } else if (lf.lfHeight > 0) {
        font.setPixelSize(lf.lfHeight);
    }
    font.setWeight(lf.lfWeight >= FW_BOLD ? QFont::Bold : QFont::Normal);
    font.setItalic(lf.lfItalic != 0);
    return font;
}

} // namespace

bool UseSystemFonts()
{
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (!::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0))
        return false;
    HDC screen = ::GetDC(nullptr);
    const QFont message = fontOf(metrics.lfMessageFont, screen);
    const QFont menu = fontOf(metrics.lfMenuFont, screen);
    if (screen)
        ::ReleaseDC(nullptr, screen);
    QApplication::setFont(message);
    // An open menu is drawn with the inactive colours, whose button text
    // Qt takes from the system's dark shadow colour: the items would look
    // disabled. They keep the system's menu text colour, as in its programs.
    for (const char* kind : {"QMenu", "QMenuBar"}) {
        QPalette palette = QApplication::palette(kind);
        const QColor text = systemColour(COLOR_MENUTEXT);
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            palette.setColor(group, QPalette::ButtonText, text);
            palette.setColor(group, QPalette::WindowText, text);
            palette.setColor(group, QPalette::Text, text);
        }
        QApplication::setPalette(palette, kind);
    }
    gInUse = true;
    return true;
}

bool SystemFontsInUse() { return gInUse; }

} // namespace veltris
