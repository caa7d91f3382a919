// Whether an X server or a Wayland compositor answers, asked before Qt is
// started: Qt gives up on a missing display with an abort.
#include "desktop/display.h"

#include <xcb/xcb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace veltris {

namespace {
std::string environment(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

bool x11Answers(const std::string& display)
{
    int screen = 0;
    xcb_connection_t* c = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen);
    const bool ok = c && xcb_connection_has_error(c) == 0;
    if (c)
        xcb_disconnect(c);
    return ok;
}

// A Wayland compositor listens on $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY
// (wayland-0 when unset), or on the absolute path WAYLAND_DISPLAY names.
bool waylandAnswers()
{
    if (!environment("WAYLAND_SOCKET").empty())
        return true;
    std::string name = environment("WAYLAND_DISPLAY");
    if (name.empty())
        name = "wayland-0";
    std::string path = name;
    if (name[0] != '/') {
        const std::string runtime = environment("XDG_RUNTIME_DIR");
        if (runtime.empty())
            return false;
        path = runtime + "/" + name;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}
} // namespace

std::string WindowSystemProblem(const std::string& platform, const std::string& displayOption)
{
    // The platforms Qt tries: -platform, else QT_QPA_PLATFORM, else those of
    // a Linux desktop session. Each may carry ":options".
    std::string names = !platform.empty() ? platform : environment("QT_QPA_PLATFORM");
    const bool sessionDefault = names.empty();
    if (sessionDefault)
        names = "xcb;wayland";
    // A session's own choice tries Wayland only when the session says it is
    // one (WAYLAND_DISPLAY set, or XDG_SESSION_TYPE=wayland), whatever
    // socket lies in the runtime folder: an ssh login to the machine where
    // the desktop runs finds its wayland-0, and Qt does not try it.
    const bool waylandTried = !sessionDefault || !environment("WAYLAND_DISPLAY").empty() ||
                              environment("XDG_SESSION_TYPE") == "wayland";
    std::string why;
    auto add = [&why](const std::string& part) { why += (why.empty() ? "" : ", ") + part; };
    size_t start = 0;
    while (start <= names.size()) {
        size_t end = names.find(';', start);
        if (end == std::string::npos)
            end = names.size();
        const std::string entry = names.substr(start, end - start);
        const std::string base = entry.substr(0, entry.find(':'));
        start = end + 1;
        if (base.empty())
            continue;
        if (base == "xcb") {
            const std::string display = !displayOption.empty() ? displayOption : environment("DISPLAY");
            if (x11Answers(display))
                return "";
            const char* label = !displayOption.empty() ? "-display " : "DISPLAY=";
            add(display.empty() ? "DISPLAY is not set" : label + display + " does not answer");
        } else if (base.rfind("wayland", 0) == 0) {
            if (waylandTried && waylandAnswers())
                return "";
            const std::string wayland = environment("WAYLAND_DISPLAY");
            add(wayland.empty() ? "WAYLAND_DISPLAY is not set" : "WAYLAND_DISPLAY=" + wayland + " does not answer");
        } else {
            return ""; // offscreen, vnc, linuxfb, ...: no display of ours to look for
        }
    }
    if (why.empty())
        return "";
    return "veltris: cannot open the display (" + why + ")\n";
}

} // namespace veltris
