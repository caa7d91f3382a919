// A private X server (Xvfb) with a real window manager (openbox), for the
// checks and measurements that only mean something where windows are really
// maximised, moved and painted. Both are ended when the session goes.
#pragma once

#include <string>
#include <sys/types.h>

namespace testing_support {

class XSession {
public:
    XSession() = default;
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // Starts Xvfb on a free display with `screen` (WIDTHxHEIGHTxDEPTH), points
    // DISPLAY and Qt at it, then starts openbox. Returns "" when both run, or
    // why not (then nothing is pointed anywhere).
    std::string Start(const std::string& screen = "1280x1024x24");
    pid_t ServerPid() const { return server_; }

    // Once the application exists: whether a window manager has announced
    // itself on the root window.
    static bool WindowManagerRunning();

private:
    pid_t server_ = -1, wm_ = -1;
};

} // namespace testing_support
