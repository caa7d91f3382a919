// What a Wayland compositor offers the program's windows, asked of it on a
// connection of the program's own: Qt's connection is not for others' use.
#include "platform/window_hints.h"

#include <wayland-client.h>

#include <cstdlib>
#include <cstring>

namespace veltris {

namespace {
// Whether the compositor announces the decoration manager, through which a
// client asks it to draw the window's frame.
bool announcesDecorations()
{
    // A compositor that handed the program a connected socket (it is gone
    // once Qt has taken it) cannot be asked anew: Qt's frame is kept then.
    if (std::getenv("WAYLAND_SOCKET"))
        return true;
    wl_display* display = wl_display_connect(nullptr);
    if (!display)
        return true;
    bool found = false;
    static const wl_registry_listener listener = {
        [](void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
            if (std::strcmp(interface, "zxdg_decoration_manager_v1") == 0)
                *static_cast<bool*>(data) = true;
        },
        [](void*, wl_registry*, uint32_t) {},
    };
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, &found);
    const bool answered = wl_display_roundtrip(display) >= 0;
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return found || !answered;
}
} // namespace

bool SystemDrawsFrames()
{
    if (!OnWayland())
        return true;
    static const bool draws = announcesDecorations();
    return draws;
}

} // namespace veltris
