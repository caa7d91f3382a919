/*
 * Exchanges window properties with the X server over the connection Qt already holds. Without that
 * connection nothing is written and the readers return false, so other window systems need no
 * separate branch. Both readers go through one checked fetch and leave the caller's result
 * untouched when it fails.
 */
#include "platform/window_hints.h"

#include <QGuiApplication>
#include <QMargins>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace veltris {

namespace {
constexpr uint32_t kHintsFunctions = 1, kHintsDecorations = 2;
constexpr uint32_t kFuncMove = 4;
constexpr uint32_t kDecorBorder = 2, kDecorTitle = 8;

xcb_connection_t* connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// Creates the name on the server if it is new (the 0 argument), so XCB_ATOM_NONE here means a
// failed request, not an unknown name.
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

xcb_atom_t motifAtom(xcb_connection_t* c) { return atomNamed(c, "_MOTIF_WM_HINTS"); }

// Reads `count` 32-bit values of a window property, of type CARDINAL or (for
// the Motif hints) of the property's own type.
bool readCardinals(QWidget* window, const char* name, bool ownType, uint32_t* out, int count)
{
    xcb_connection_t* c = connection();
    // internalWinId() does not create a native window, whereas winId() would; the check keeps a
    // mere read from creating one.
    if (!c || !window->internalWinId())
        return false;
    const xcb_atom_t atom = atomNamed(c, name);
    if (atom == XCB_ATOM_NONE)
        return false;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, static_cast<xcb_window_t>(window->winId()), atom,
                            ownType ? atom : static_cast<xcb_atom_t>(XCB_ATOM_CARDINAL), 0, static_cast<uint32_t>(count)),
        nullptr);
    if (!reply)
        return false;
    // The value length is in bytes: four values need 16. An absent property has format 0 and fails
    // here.
    const bool ok = reply->format == 32 && xcb_get_property_value_length(reply) >= 4 * count;
    if (ok)
        std::memcpy(out, xcb_get_property_value(reply), 4 * static_cast<size_t>(count));
    std::free(reply);
    return ok;
}
} // namespace

void RequestTitleBarOnly(QWidget* window)
{
    xcb_connection_t* c = connection();
    if (!c)
        return;
    xcb_atom_t atom = motifAtom(c);
    if (atom == XCB_ATOM_NONE)
        return;
    // flags, functions, decorations, input mode, status
    const uint32_t hints[5] = {kHintsFunctions | kHintsDecorations, kFuncMove, kDecorBorder | kDecorTitle, 0, 0};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window->winId()), atom, atom, 32, 5,
                        hints);
    // xcb buffers requests, so without the flush the change could wait unsent.
    xcb_flush(c);
}

// The server's order differs from that of QMargins: values 1, 2, 30, 4 become left 1, top 30,
// right 2, bottom 4.
bool ReadFrameExtents(QWidget* window, QMargins& extents)
{
    uint32_t v[4];
    if (!readCardinals(window, "_NET_FRAME_EXTENTS", false, v, 4))
        return false;
    // left, right, top, bottom
    extents = QMargins(static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]), static_cast<int>(v[3]));
    return true;
}

bool ReadMotifHints(QWidget* window, MotifHints& hints)
{
    // Only the first three of the five values are fetched; after RequestTitleBarOnly they would be
    // 3, 4 and 10, unless changed since.
    uint32_t v[3];
    if (!readCardinals(window, "_MOTIF_WM_HINTS", true, v, 3))
        return false;
    hints.flags = v[0];
    hints.functions = v[1];
    hints.decorations = v[2];
    return true;
}

} // namespace veltris
