// A private X server (Xvfb) with a real window manager, for the checks and
// measurements that only mean something where windows are really maximised,
// moved and painted. Server and window manager are ended when the session
// goes.
#pragma once

#include <string>
#include <vector>
#include <sys/types.h>

namespace testing_support {

class XSession {
public:
    XSession() = default;
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // The window managers a session can run, by name:
    // openbox, xfwm4, metacity, kwin_x11 (KDE), marco (MATE), mutter (GNOME),
    // i3 (tiling), i3-bar (i3 with its bar at the bottom), icewm (panel at
    // the bottom), icewm-top (panel at the top),
    // weston (the program as a Wayland client of weston, which runs inside
    // Xvfb), sway (tiling, the program as its Wayland client, sway inside
    // Xvfb), xwayland (the program as an X client of weston's XWayland),
    // mutter-wayland and kwin_wayland (the program as a Wayland client of
    // GNOME's and KDE's compositors, each in a window on the Xvfb).
    static const std::vector<std::string>& WindowManagers();

    // Starts Xvfb on a free display with `screen` (WIDTHxHEIGHTxDEPTH), then
    // the window manager `wm`, and points Qt at the display the program is to
    // use. Returns "" when both run, or why not.
    std::string Start(const std::string& screen = "1280x1024x24", const std::string& wm = "openbox");
    pid_t ServerPid() const { return server_; }
    // What the window manager of the session is known to do, for the checks
    // to read rather than ask which one runs.
    struct Traits {
        // A Wayland compositor, whose client the program is.
        bool wayland = false;
        // A tiling window manager: it sizes every window to its tile and
        // neither restores nor minimises one.
        bool tiling = false;
        // Whether it minimises a window on request, and puts a restored
        // window back where the program asked.
        bool minimises = true, keepsPlaces = true;
        // Whether it maximises a window mapped maximised each time (not only
        // now and then).
        bool mapsMaximised = true;
        // Whether the X server holds what the screen shows, so that it can
        // be read back (not a rootless one, nor a Wayland compositor's).
        bool screenReadBack = true;
        // Whether the compositor leaves window frames to its clients.
        bool clientFrames = false;
        // The height of a panel a Wayland compositor keeps at the top of the
        // screen, which no client learns of.
        int topPanel = 0;
        // The tool that tells where the window manager has its tiles (its
        // IPC, answering `-t get_tree -r` with its tree in JSON); none where
        // the X server is asked.
        const char* tileTree = nullptr;
    };
    const Traits& WindowManagerTraits() const { return traits_; }
    bool Wayland() const { return traits_.wayland; }

    // Once the application exists: whether a window manager has announced
    // itself (on Wayland: whether the application reached the compositor).
    static bool WindowManagerRunning();

private:
    // Starts sway on the X server, its IPC socket named by SWAYSOCK.
    std::string startSway(const std::string& screen);
    // Waits for weston's log to name its XWayland display; "" when it does not.
    std::string xwaylandDisplay();

    pid_t server_ = -1, wm_ = -1;
    Traits traits_;
    // The runtime folder (the compositors' sockets), weston's log, icewm's
    // settings, i3's configuration, kwin_wayland's copy and settings.
    std::string scratch_;
    std::string compositorRuntime_; // sway's runtime folder and configuration, its user's
};

} // namespace testing_support
