// On Linux and the like the program's windows are X11 windows or Wayland
// surfaces, whichever platform plugin Qt runs on (the offscreen one the
// tests use takes the X11 side, which finds no X server and keeps to Qt's
// own idea of every window).
#include "desktop/window_system.h"

#include <QGuiApplication>

namespace veltris {

std::unique_ptr<WindowSystem> MakeX11WindowSystem();
std::unique_ptr<WindowSystem> MakeWaylandWindowSystem();

std::unique_ptr<WindowSystem> MakeWindowSystem()
{
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return MakeWaylandWindowSystem();
    return MakeX11WindowSystem();
}

} // namespace veltris
