#include "platform/window_hints.h"

#include <QGuiApplication>
#include <QMargins>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>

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

xcb_atom_t motifAtom(xcb_connection_t* c)
{
    static const char name[] = "_MOTIF_WM_HINTS";
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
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
    xcb_flush(c);
}

bool ReadFrameExtents(QWidget* window, QMargins& extents)
{
    xcb_connection_t* c = connection();
    if (!c || !window->internalWinId())
        return false;
    static const char name[] = "_NET_FRAME_EXTENTS";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr);
    if (!atom)
        return false;
    const xcb_atom_t a = atom->atom;
    std::free(atom);
    if (a == XCB_ATOM_NONE)
        return false;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, static_cast<xcb_window_t>(window->winId()), a, XCB_ATOM_CARDINAL, 0, 4), nullptr);
    if (!reply)
        return false;
    bool ok = reply->format == 32 && xcb_get_property_value_length(reply) >= 16;
    if (ok) {
        const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        // left, right, top, bottom
        extents = QMargins(static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]), static_cast<int>(v[3]));
    }
    std::free(reply);
    return ok;
}

bool ReadMotifHints(QWidget* window, MotifHints& hints)
{
    xcb_connection_t* c = connection();
    if (!c || !window->internalWinId())
        return false;
    xcb_atom_t atom = motifAtom(c);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, static_cast<xcb_window_t>(window->winId()), atom, atom, 0, 5), nullptr);
    if (!reply)
        return false;
    bool ok = reply->format == 32 && xcb_get_property_value_length(reply) >= 12;
    if (ok) {
        const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        hints.flags = v[0];
        hints.functions = v[1];
        hints.decorations = v[2];
    }
    std::free(reply);
    return ok;
}

} // namespace veltris
