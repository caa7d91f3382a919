// The Wayland side of keyboard.h: the compositor's virtual keyboard
// (zwp_virtual_keyboard_manager_v1, which sway and the other wlroots
// compositors announce), on a connection of the typist's own.
#include "desktop/keyboard_systems.h"

#include <wayland-client.h>

#include <cstdlib>
#include <cstring>

namespace veltris {

namespace {

// Whether the compositor announces `interface`.
bool announces(const char* interface)
{
    wl_display* display = wl_display_connect(nullptr);
    if (!display)
        return false;
    struct Ask {
        const char* interface;
        bool found;
    } ask{interface, false};
    static const wl_registry_listener listener = {
        [](void* data, wl_registry*, uint32_t, const char* name, uint32_t) {
            auto* a = static_cast<Ask*>(data);
            if (std::strcmp(name, a->interface) == 0)
                a->found = true;
        },
        [](void*, wl_registry*, uint32_t) {},
    };
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, &ask);
    wl_display_roundtrip(display);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return ask.found;
}

} // namespace

std::unique_ptr<Keyboard> WaylandKeyboard()
{
    if (!announces("zwp_virtual_keyboard_manager_v1"))
        return NoKeyboard("This Wayland desktop lets no program type into other windows; Copy and the CSV file still "
                          "carry the weighings.");
    return NoKeyboard("Typing through this Wayland desktop's virtual keyboard is not offered yet; Copy and the CSV "
                      "file still carry the weighings.");
}

} // namespace veltris
