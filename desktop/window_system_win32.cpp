#include "desktop/window_system.h"

#include <QGuiApplication>
#include <QMargins>
#include <QWidget>

#include <windows.h>

// On Windows the frame is the system's own: Qt's window flags say exactly
// which buttons the title bar carries (a window without the maximise hint
// gets no maximise box, and may still be maximised by the program), and the
// window's real outer bounds are the system's window rectangle. A maximised
// window's rectangle reaches past the screen by its sizing border on every
// side (4 pixels: -4, -4, 1032 x 776 on a 1024 x 768 screen), and that is the
// size the main window lays itself out for.
namespace veltris {

namespace {
HWND handleOf(const QWidget* window)
{
    if (!window || !window->internalWinId())
        return nullptr;
    return reinterpret_cast<HWND>(window->internalWinId());
}

bool windowRect(const QWidget* window, QRect& outer)
{
    HWND hwnd = handleOf(window);
    RECT r{};
    if (!hwnd || !::GetWindowRect(hwnd, &r))
        return false;
    outer = QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
    return true;
}

// The window system's own windows (not the offscreen platform the tests use).
bool systemWindows() { return QGuiApplication::platformName() == QLatin1String("windows"); }
class Win32WindowSystem final : public WindowSystem {
public:
    bool DrawsFrames() override { return true; }
    bool FrameReadBack() override { return systemWindows(); }

    // The flags (title, no system menu) are all the frame needs here.
    void RequestTitleBarOnly(QWidget*) override {}
    // Without Qt::WindowMaximizeButtonHint Qt leaves the maximise box out,
    // and the system still maximises the window when the program shows it
    // maximised.
    void RequestNoMaximiseButton(QWidget*) override {}
    void RequestDialogType(QWidget*) override {}
    void RequestDialogOf(QWidget*, QWidget*) override {}
    bool ReadFrameExtents(QWidget* window, QMargins& extents) override
    {
        QRect outer;
        if (!window->isVisible() || !systemWindows() || !windowRect(window, outer))
            return false;
        const QRect inner = window->geometry();
        extents = QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                           outer.bottom() - inner.bottom());
        return true;
    }

    bool ReadWorkArea(QRect& area) override
    {
        RECT r{};
        if (!::SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0))
            return false;
        area = QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
        return true;
    }
    QRect OuterBounds(const QWidget* window) override
    {
        QRect outer;
        if (systemWindows() && windowRect(window, outer))
            return outer;
        return window->frameGeometry();
    }
    void BoundsNow(const QWidget* window, QRect& outer, QRect& client) override
    {
        outer = OuterBounds(window);
        client = window->geometry();
    }
    bool PlacesWindows() override { return true; }

    bool RequestMaximise(QWidget* window) override
    {
        HWND hwnd = handleOf(window);
        if (!hwnd || !systemWindows())
            return false;
        ::ShowWindow(hwnd, SW_MAXIMIZE);
        return true;
    }
    bool FillsWorkArea(const QWidget* window) override
    {
        if (!window->isVisible() || window->isMinimized())
            return false;
        HWND hwnd = handleOf(window);
        if (hwnd && systemWindows())
            return ::IsZoomed(hwnd) != FALSE;
        return window->isMaximized();
    }
    // The system maximises every window it is asked to.
    bool SizeSettled(const QWidget* window, QSize) override { return FillsWorkArea(window); }
    bool RestoreLagsBehindState() override { return false; }
    // Not seen here; looked for all the same, as a frame that is right
    // passes the look at once.
    bool RestoredFrameLags() override { return true; }

    // Motif hints are an X11 matter.
    bool ReadMotifHints(QWidget*, MotifHints&) override { return false; }
};
} // namespace

std::unique_ptr<WindowSystem> MakeWindowSystem() { return std::make_unique<Win32WindowSystem>(); }

} // namespace veltris
