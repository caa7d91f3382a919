// Which side of keyboard.h a Linux desktop gets: the X server's, the Wayland
// compositor's or, where the compositor offers no virtual keyboard (GNOME,
// KDE), the desktop's remote-desktop portal; none where the program has no
// window system (the offscreen platform, a VNC server of Qt's).
#include "desktop/keyboard_systems.h"

#include <QGuiApplication>

namespace veltris {

namespace {
QString platform() { return qGuiApp ? QGuiApplication::platformName() : QString(); }
} // namespace

std::unique_ptr<Keyboard> SystemKeyboard()
{
    const QString p = platform();
    if (p == QLatin1String("xcb"))
        return X11Keyboard();
    if (p.startsWith(QLatin1String("wayland")))
        return WaylandDesktopKeyboard(WaylandKeyboard());
    return NoKeyboard("There is no desktop here to type into (the window system is " + p.toStdString() + ").");
}

std::unique_ptr<Keyboard> WaylandDesktopKeyboard(std::unique_ptr<Keyboard> compositor)
{
    if (compositor->Unavailable().empty())
        return compositor;
    std::unique_ptr<Keyboard> portal = RemoteDesktopKeyboard();
    if (portal->Unavailable().empty())
        return portal;
    return NoKeyboard("This Wayland desktop lets no program type into other windows (it offers neither a virtual "
                      "keyboard nor a remote-desktop portal); Copy and the CSV file still carry the weighings.");
}

std::unique_ptr<GlobalKey> SystemGlobalKey()
{
    const QString p = platform();
    if (p == QLatin1String("xcb"))
        return X11GlobalKey();
    if (p.startsWith(QLatin1String("wayland")))
        return NoGlobalKey("Wayland gives no program a key of its own while another window has the focus.");
    return NoGlobalKey("There is no desktop here to take a key from.");
}

} // namespace veltris
