// The Wayland side. A surface has no position of its own and no window type,
// and a client learns nothing of the frame a compositor draws around it, nor
// of a panel the compositor keeps: the bounds here are what the window itself
// knows. What the compositor offers (its decoration manager) is asked of it
// on a connection of the program's own: Qt's connection is not for others'
// use.
#include "desktop/window_system.h"

#include <QWidget>
#include <QWindow>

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
bool maximisedOrMinimised(const QWidget* w)
{
    return w->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen);
}

class WaylandWindowSystem final : public WindowSystem {
public:
    // KWin and sway announce the decoration manager and draw the frames;
    // weston and GNOME's mutter leave a window's frame to its client. Qt's
    // own frame there shows minimise, maximise and close whatever the window
    // asks for, so the program draws its own (TitleBar).
    bool DrawsFrames() override
    {
        static const bool draws = announcesDecorations();
        return draws;
    }
    bool FrameReadBack() override { return false; }

    // No Motif hints, no window types: the flags and the owner are all there
    // is.
    void RequestTitleBarOnly(QWidget*) override {}
    void RequestNoMaximiseButton(QWidget*) override {}
    void RequestDialogType(QWidget*) override {}
    // What marks a window as a dialog is the window it belongs to (its
    // transient parent): tiling compositors float it at the size it asks
    // for. Given before each show, as the window's surface is made anew then.
    void RequestDialogOf(QWidget* window, QWidget* owner) override
    {
        if (!owner || !owner->window()->windowHandle())
            return;
        window->winId(); // its QWindow, made now if not yet
        window->windowHandle()->setTransientParent(owner->window()->windowHandle());
    }
    bool ReadFrameExtents(QWidget*, QMargins&) override { return false; }

    bool ReadWorkArea(QRect&) override { return false; }
    // Qt draws the window's frame itself (frameGeometry holds it), or the
    // program does (TitleBar, inside the window), or the compositor does; the
    // compositor tells its clients nothing of its own frame. A window
    // maximised with the compositor's frame fills the available area with
    // it, the frame taking what the window does not (KWin's title bar above
    // the window): the window spans the area in one direction and lies within
    // it. Otherwise the window's own outer size is all that is known, at the
    // top-left corner of the available area.
    QRect OuterBounds(const QWidget* window) override
    {
        const QRect area = AvailableArea(window);
        const QSize size = window->frameGeometry().size();
        const bool framedByQt = window->windowHandle() && !window->windowHandle()->frameMargins().isNull();
        const bool spans = size.width() == area.width() || size.height() == area.height();
        if (window->isMaximized() && DrawsFrames() && !framedByQt && spans &&
            area.size().expandedTo(size) == area.size())
            return area;
        return QRect(area.topLeft(), size);
    }
    void BoundsNow(const QWidget* window, QRect& outer, QRect& client) override
    {
        outer = OuterBounds(window);
        client = window->geometry();
    }
    bool PlacesWindows() override { return false; }

    // Asked through Qt alone.
    bool RequestMaximise(QWidget*) override { return false; }
    // The compositor answers each request to maximise with the state and the
    // size it gives the window, and Qt's state is the compositor's.
    bool FillsWorkArea(const QWidget* window) override
    {
        return window->isVisible() && !window->isMinimized() && window->isMaximized();
    }
    // Back to normal since the request means the answer is no. A tiling
    // compositor (sway) says no and gives a window its tile: a size the
    // program never gave it (its own size in the normal state is the
    // restored one: outside the frame once the restored bounds are applied,
    // inside it until then, as the window was created with them). A window
    // that still has its own size has had no answer yet (GNOME's mutter,
    // under load, answers after the geometry has settled).
    bool SizeSettled(const QWidget* window, QSize restoredOuter) override
    {
        if (FillsWorkArea(window))
            return true;
        return !maximisedOrMinimised(window) && OuterBounds(window).size() != restoredOuter &&
               window->size() != restoredOuter;
    }
    // Qt takes a restore asked through it (its own title bar's button) as
    // done at once, while the window keeps its maximised size until the
    // compositor answers.
    bool RestoreLagsBehindState() override { return true; }
    bool RestoredFrameLags() override { return false; }

    bool ReadMotifHints(QWidget*, MotifHints&) override { return false; }
};
} // namespace

std::unique_ptr<WindowSystem> MakeWaylandWindowSystem() { return std::make_unique<WaylandWindowSystem>(); }

} // namespace veltris
