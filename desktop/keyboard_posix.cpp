// Which side of keyboard.h a Linux desktop gets: the X server's, the Wayland
// compositor's, or none where the program has no window system (the
// offscreen platform, a VNC server of Qt's).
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
        return WaylandKeyboard();
    return NoKeyboard("There is no desktop here to type into (the window system is " + p.toStdString() + ").");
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
