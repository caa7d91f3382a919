// The X11 side: what the program asks of a window manager through the
// properties of its windows and of the root window (EWMH and the Motif
// hints), and what it reads back from the X server. Window managers differ
// in what they publish; each difference the program has met is written
// down here, by the code that copes with it.
#include "desktop/window_system.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace veltris {

namespace {
constexpr uint32_t kHintsFunctions = 1, kHintsDecorations = 2;
constexpr uint32_t kFuncResize = 2, kFuncMove = 4, kFuncMinimize = 8, kFuncMaximize = 16, kFuncClose = 32;
constexpr uint32_t kDecorBorder = 2, kDecorResizeH = 4, kDecorTitle = 8, kDecorMenu = 16, kDecorMinimize = 32;

xcb_connection_t* connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t rootWindow(xcb_connection_t* c) { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }

xcb_atom_t atomNamed(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

// Reads `count` 32-bit values of a window property, of type CARDINAL or (for
// the Motif hints) of the property's own type.
bool readCardinals(xcb_connection_t* c, xcb_window_t window, const char* name, bool ownType, uint32_t* out,
                   int count)
{
    const xcb_atom_t atom = atomNamed(c, name);
    if (atom == XCB_ATOM_NONE)
        return false;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, atom, ownType ? atom : static_cast<xcb_atom_t>(XCB_ATOM_CARDINAL), 0,
                            static_cast<uint32_t>(count)),
        nullptr);
    if (!reply)
        return false;
    const bool ok = reply->format == 32 && xcb_get_property_value_length(reply) >= 4 * count;
    if (ok)
        std::memcpy(out, xcb_get_property_value(reply), 4 * static_cast<size_t>(count));
    std::free(reply);
    return ok;
}

bool readCardinals(const QWidget* window, const char* name, bool ownType, uint32_t* out, int count)
{
    xcb_connection_t* c = connection();
    if (!c || !window->internalWinId())
        return false;
    return readCardinals(c, static_cast<xcb_window_t>(window->internalWinId()), name, ownType, out, count);
}

void setMotifHints(QWidget* window, uint32_t functions, uint32_t decorations)
{
    xcb_connection_t* c = connection();
    if (!c)
        return;
    const xcb_atom_t atom = atomNamed(c, "_MOTIF_WM_HINTS");
    if (atom == XCB_ATOM_NONE)
        return;
    // flags, functions, decorations, input mode, status
    const uint32_t hints[5] = {kHintsFunctions | kHintsDecorations, functions, decorations, 0, 0};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window->winId()), atom, atom, 32, 5,
                        hints);
    xcb_flush(c);
}

bool readFrameExtents(QWidget* window, QMargins& extents)
{
    uint32_t v[4];
    if (!window->isVisible() || !readCardinals(window, "_NET_FRAME_EXTENTS", false, v, 4))
        return false;
    // left, right, top, bottom
    extents = QMargins(static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]), static_cast<int>(v[3]));
    return true;
}

bool readWorkArea(QRect& area)
{
    xcb_connection_t* c = connection();
    uint32_t v[4];
    if (!c || !readCardinals(c, rootWindow(c), "_NET_WORKAREA", false, v, 4))
        return false;
    area = QRect(static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3]));
    return true;
}

void requestDialogType(QWidget* window)
{
    xcb_connection_t* c = connection();
    if (!c)
        return;
    // Qt's window flags would make it a dialog owned by another window (kept
    // above it, without a minimise button under some window managers): only
    // the type is given, set over the one Qt gave when it created the window.
    const xcb_atom_t type = atomNamed(c, "_NET_WM_WINDOW_TYPE"), dialog = atomNamed(c, "_NET_WM_WINDOW_TYPE_DIALOG");
    if (type == XCB_ATOM_NONE || dialog == XCB_ATOM_NONE)
        return;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window->winId()), type, XCB_ATOM_ATOM,
                        32, 1, &dialog);
    xcb_flush(c);
}

bool requestMaximise(QWidget* window)
{
    xcb_connection_t* c = connection();
    if (!c || !window->internalWinId())
        return false;
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = static_cast<xcb_window_t>(window->internalWinId());
    m.type = atomNamed(c, "_NET_WM_STATE");
    m.data.data32[0] = 1; // add
    m.data.data32[1] = atomNamed(c, "_NET_WM_STATE_MAXIMIZED_VERT");
    m.data.data32[2] = atomNamed(c, "_NET_WM_STATE_MAXIMIZED_HORZ");
    m.data.data32[3] = 1; // from an application
    xcb_send_event(c, 0, rootWindow(c), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&m));
    xcb_flush(c);
    return true;
}

// Where the X server has a window's client area now, on the root window; Qt's
// own idea (geometry()) where the server cannot tell. Qt learns a move the
// window manager makes from the notice the window manager sends with it,
// which can come late or not at all (KWin, moving a window as it maximises
// it, left Qt's position at the restored place). Read where no work area is
// published; where one is, Qt's own idea has matched the server under every
// window manager tried.
QRect clientOnServer(const QWidget* window)
{
    xcb_connection_t* c = connection();
    if (!c || !window->internalWinId())
        return window->geometry();
    const auto id = static_cast<xcb_window_t>(window->internalWinId());
    auto* size = xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr);
    auto* at = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, rootWindow(c), 0, 0), nullptr);
    const QRect client = size && at ? QRect(at->dst_x, at->dst_y, size->width, size->height) : window->geometry();
    std::free(size);
    std::free(at);
    return client;
}

// Where the X server has the window manager's frame around a window (the
// child of the root window that holds it), on the root window; Qt's own idea
// (frameGeometry()) where the server cannot tell. Read where no frame extents
// are published: Qt keeps the frame where it last saw the window, and weston's
// X window manager, maximising a restored window, left Qt's frame at the
// restored place while the server had it at the screen's corner.
QRect frameOnServer(const QWidget* window)
{
    xcb_connection_t* c = connection();
    if (!c || !window->internalWinId())
        return window->frameGeometry();
    const xcb_window_t root = rootWindow(c);
    xcb_window_t top = static_cast<xcb_window_t>(window->internalWinId());
    for (;;) {
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, top), nullptr);
        if (!tree)
            return window->frameGeometry();
        const xcb_window_t parent = tree->parent;
        std::free(tree);
        if (parent == root || parent == XCB_WINDOW_NONE)
            break;
        top = parent;
    }
    auto* size = xcb_get_geometry_reply(c, xcb_get_geometry(c, top), nullptr);
    auto* at = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, top, root, 0, 0), nullptr);
    const QRect frame = size && at ? QRect(at->dst_x, at->dst_y, size->width, size->height) : window->frameGeometry();
    std::free(size);
    std::free(at);
    return frame;
}

// The atoms of a window property (of type ATOM), read from the server now.
std::vector<xcb_atom_t> readAtoms(xcb_connection_t* c, xcb_window_t window, const char* name)
{
    std::vector<xcb_atom_t> atoms;
    const xcb_atom_t property = atomNamed(c, name);
    if (property == XCB_ATOM_NONE)
        return atoms;
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_ATOM, 0, 1024), nullptr);
    if (!reply)
        return atoms;
    if (reply->format == 32) {
        const auto* v = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        atoms.assign(v, v + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return atoms;
}

bool has(const std::vector<xcb_atom_t>& atoms, xcb_atom_t atom)
{
    return atom != XCB_ATOM_NONE && std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
}

// Whether the window manager has set both maximised states on the window
// (Qt's state follows a moment later, or is the program's own request).
bool maximisedOnServer(const QWidget* window)
{
    xcb_connection_t* c = connection();
    if (!c || !window->internalWinId())
        return false;
    const std::vector<xcb_atom_t> state =
        readAtoms(c, static_cast<xcb_window_t>(window->internalWinId()), "_NET_WM_STATE");
    return has(state, atomNamed(c, "_NET_WM_STATE_MAXIMIZED_VERT")) &&
           has(state, atomNamed(c, "_NET_WM_STATE_MAXIMIZED_HORZ"));
}

// Whether the window manager knows the maximised state at all: a tiling one
// (i3) knows none, and sizes every window to its tile itself.
bool knowsMaximisedState(xcb_connection_t* c)
{
    const std::vector<xcb_atom_t> supported = readAtoms(c, rootWindow(c), "_NET_SUPPORTED");
    return has(supported, atomNamed(c, "_NET_WM_STATE_MAXIMIZED_VERT")) &&
           has(supported, atomNamed(c, "_NET_WM_STATE_MAXIMIZED_HORZ"));
}

// Whether the window manager itself has the window maximised, by the state it
// has set on the window (_NET_WM_STATE), not by the state the program asked
// for, which Qt reports as soon as it is asked. A window manager that knows no
// maximised state sizes its windows itself: its geometry alone tells.
bool maximisedByWindowManager(xcb_connection_t* c, const QWidget* window)
{
    return !knowsMaximisedState(c) || maximisedOnServer(window);
}

QRect outerBounds(const QWidget* window)
{
    QMargins frame;
    if (readFrameExtents(const_cast<QWidget*>(window), frame)) {
        QRect published;
        return (readWorkArea(published) ? window->geometry() : clientOnServer(window)).marginsAdded(frame);
    }
    // Maximised by the window manager: where the server has the frame (Qt can
    // still hold the restored place); otherwise Qt's idea, which the frame
    // centring of a window not yet framed relies on.
    const bool onServer = maximisedOnServer(window);
    QRect outer = onServer ? frameOnServer(window) : window->frameGeometry();
    const QRect area = AvailableArea(window);
    if ((window->isMaximized() || onServer) && outer.intersects(area))
        outer = outer.intersected(area);
    return outer;
}

bool fillsWorkArea(const QWidget* window)
{
    if (!window->isVisible() || window->isMinimized())
        return false;
    xcb_connection_t* c = connection();
    if (!c || !window->internalWinId())
        return window->isMaximized();
    QRect area, client = window->geometry();
    if (readWorkArea(area)) {
        area = AvailableArea(window);
    } else {
        // No work area published (a window manager without a panel, a tiling
        // one): the state the program asked for says nothing of what the
        // window manager has done yet. Maximised once it says so and the
        // window's configured geometry covers the whole screen.
        if (!maximisedByWindowManager(c, window))
            return false;
        QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
        if (!screen)
            return false;
        area = screen->geometry();
        client = clientOnServer(window);
    }
    // Some window managers push a maximised window's side borders past the
    // area: the frame covers it, the client area lies inside.
    return outerBounds(window).contains(area) && area.contains(client);
}

// A tiling window manager that knows no maximised state sizes the window to
// its tile, and publishes no work area: with a bar of its own on the screen
// (i3 with i3bar) the tile is less than the screen, so the window never
// fills the screen as a maximised one. Its tile is what it has confirmed once
// the server has the window at a size the program never gave it.
bool tiledByWindowManager(const QWidget* window, QSize restoredOuter)
{
    xcb_connection_t* c = connection();
    if (!c || !window->internalWinId() || !window->isVisible() || window->isMinimized() || knowsMaximisedState(c))
        return false;
    const QSize client = clientOnServer(window).size();
    return !client.isEmpty() && client != restoredOuter && outerBounds(window).size() != restoredOuter;
}

class X11WindowSystem final : public WindowSystem {
public:
    bool DrawsFrames() override { return true; }
    bool FrameReadBack() override { return connection() != nullptr; }

    void RequestTitleBarOnly(QWidget* window) override
    {
        setMotifHints(window, kFuncMove, kDecorBorder | kDecorTitle);
    }
    // Qt leaves MAXIMIZE out of the functions along with the button, and most
    // window managers then refuse every request to maximise the window, the
    // program's own included: the button is left out of the decorations
    // alone.
    void RequestNoMaximiseButton(QWidget* window) override
    {
        setMotifHints(window, kFuncResize | kFuncMove | kFuncMinimize | kFuncMaximize | kFuncClose,
                      kDecorBorder | kDecorResizeH | kDecorTitle | kDecorMenu | kDecorMinimize);
    }
    // _NET_WM_WINDOW_TYPE_DIALOG marks a dialog here; the owner says nothing.
    void RequestDialogType(QWidget* window) override { requestDialogType(window); }
    void RequestDialogOf(QWidget*, QWidget*) override {}
    // _NET_FRAME_EXTENTS, where the window manager publishes them.
    bool ReadFrameExtents(QWidget* window, QMargins& extents) override { return readFrameExtents(window, extents); }

    // _NET_WORKAREA of the first desktop.
    bool ReadWorkArea(QRect& area) override { return readWorkArea(area); }
    // The window manager's frame extents when it publishes them; else the
    // frame Qt reports, less what lies outside the work area of a maximised
    // window (a window manager's shadow is no part of the frame).
    QRect OuterBounds(const QWidget* window) override { return outerBounds(window); }
    // Where the window manager publishes no frame extents (weston's X window
    // manager), Qt keeps the frame and the place where it last saw them, and
    // the window manager resizes and moves its frame after a restore, after
    // the window itself (RestoredFrameLags), without Qt learning of it: read
    // from the X server then.
    void BoundsNow(const QWidget* window, QRect& outer, QRect& client) override
    {
        QMargins frame;
        if (!connection() || !window->internalWinId() || readFrameExtents(const_cast<QWidget*>(window), frame)) {
            outer = outerBounds(window);
            client = window->geometry();
            return;
        }
        outer = frameOnServer(window);
        client = clientOnServer(window);
    }
    bool PlacesWindows() override { return true; }

    bool RequestMaximise(QWidget* window) override { return requestMaximise(window); }
    // With a published work area: the frame covers the work area and the
    // client area lies inside it. Without one: the same of the whole screen,
    // once the window manager has set the maximised state on the window
    // (where it knows that state).
    bool FillsWorkArea(const QWidget* window) override { return fillsWorkArea(window); }
    bool SizeSettled(const QWidget* window, QSize restoredOuter) override
    {
        return fillsWorkArea(window) || tiledByWindowManager(window, restoredOuter);
    }
    bool RestoreLagsBehindState() override { return false; }
    // A window manager may resize a restored window's frame after the window
    // (see BoundsNow).
    bool RestoredFrameLags() override { return true; }

    bool ReadMotifHints(QWidget* window, MotifHints& hints) override
    {
        uint32_t v[3];
        if (!readCardinals(window, "_MOTIF_WM_HINTS", true, v, 3))
            return false;
        hints.flags = v[0];
        hints.functions = v[1];
        hints.decorations = v[2];
        return true;
    }
};

} // namespace

std::unique_ptr<WindowSystem> MakeX11WindowSystem() { return std::make_unique<X11WindowSystem>(); }

} // namespace veltris
