/*
 * Talks to the X11 window manager over the xcb connection Qt already holds: it sets decoration
 * hints, asks for maximising and reads back published properties. The xcb calls start from
 * connection(), which is null when Qt runs on another platform; requests then do nothing and reads
 * return false. The readers leave their out-parameter untouched unless the full set of values
 * arrived. OuterBounds and FillsWorkArea build on them and otherwise fall back on Qt's own
 * geometry and state.
 */
#include "platform/window_hints.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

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

// A round trip to the server on every call. The 0 lets the server create an unknown atom, so
// XCB_ATOM_NONE stands for a failed request, not for a name nobody has used.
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
    // An absent property still gets a reply, with format 0, and one of another type comes without
    // its value: both fail here. A longer property passes, and its first `count` values are taken.
    const bool ok = reply->format == 32 && xcb_get_property_value_length(reply) >= 4 * count;
    if (ok)
        std::memcpy(out, xcb_get_property_value(reply), 4 * static_cast<size_t>(count));
    std::free(reply);
    return ok;
}

bool readCardinals(const QWidget* window, const char* name, bool ownType, uint32_t* out, int count)
{
    xcb_connection_t* c = connection();
    // internalWinId() is 0 until there is a native window and, unlike winId(), does not create
    // one.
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
    // winId() creates the native window if need be, so hints can be set before the window is
    // shown. The property's type is its own atom, which is why ReadMotifHints asks for ownType.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window->winId()), atom, atom, 32, 5,
                        hints);
    xcb_flush(c);
}

} // namespace

bool FrameReadBack() { return connection() != nullptr; }

void RequestTitleBarOnly(QWidget* window) { setMotifHints(window, kFuncMove, kDecorBorder | kDecorTitle); }

void RequestNoMaximiseButton(QWidget* window)
{
    // Maximising stays among the functions and is left out of the decorations alone.
    setMotifHints(window, kFuncResize | kFuncMove | kFuncMinimize | kFuncMaximize | kFuncClose,
                  kDecorBorder | kDecorResizeH | kDecorTitle | kDecorMenu | kDecorMinimize);
}

bool RequestMaximise(QWidget* window)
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
    // Sent to the root window with the substructure masks, where the window manager listens;
    // m.window says which window is meant. The true returned below means asked for, not maximised.
    xcb_send_event(c, 0, rootWindow(c), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&m));
    xcb_flush(c);
    return true;
}

// The property's order is not that of QMargins: 4, 4, 30, 4 becomes left 4, top 30, right 4,
// bottom 4.
bool ReadFrameExtents(QWidget* window, QMargins& extents)
{
    uint32_t v[4];
    if (!window->isVisible() || !readCardinals(window, "_NET_FRAME_EXTENTS", false, v, 4))
        return false;
    // left, right, top, bottom
    extents = QMargins(static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]), static_cast<int>(v[3]));
    return true;
}

bool ReadWorkArea(QRect& area)
{
    xcb_connection_t* c = connection();
    uint32_t v[4];
    if (!c || !readCardinals(c, rootWindow(c), "_NET_WORKAREA", false, v, 4))
        return false;
    area = QRect(static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3]));
    return true;
}

QRect OuterBounds(const QWidget* window)
{
    // A Wayland client is not told where its window is, so the corner of the available area stands
    // in for the position.
    if (OnWayland())
        return QRect(AvailableArea(window).topLeft(), window->frameGeometry().size());
    QMargins frame;
    if (ReadFrameExtents(const_cast<QWidget*>(window), frame))
        return window->geometry().marginsAdded(frame);
    QRect outer = window->frameGeometry();
    const QRect area = AvailableArea(window);
    // Without an overlap the intersection would be an empty rectangle. A maximised frame of
    // 1928x1088 at (-4, -4) over an area of 1920x1080 at (0, 0) comes out as the area.
    if (window->isMaximized() && outer.intersects(area))
        outer = outer.intersected(area);
    return outer;
}

bool FillsWorkArea(const QWidget* window)
{
    if (!window->isVisible() || window->isMinimized())
        return false;
    // Read just to learn whether a work area is published; the comparison itself uses
    // AvailableArea.
    QRect published;
    if (!OnWayland() && ReadWorkArea(published)) {
        // Some window managers push a maximised window's side borders past
        // the work area: the frame covers it, the client area lies inside.
        const QRect area = AvailableArea(window);
        return OuterBounds(window).contains(area) && area.contains(window->geometry());
    }
    return window->isMaximized();
}

bool ReadMotifHints(QWidget* window, MotifHints& hints)
{
    uint32_t v[3];
    if (!readCardinals(window, "_MOTIF_WM_HINTS", true, v, 3))
        return false;
    hints.flags = v[0];
    hints.functions = v[1];
    hints.decorations = v[2];
    return true;
}

} // namespace veltris
