#include "x_session.h"

#include <QGuiApplication>
#include <QLibraryInfo>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <poll.h>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testing_support {

namespace {

// Each child leads a process group of its own, so that whatever it starts
// (a session bus, a shell, an X server) goes with it.
pid_t spawn(const std::vector<std::string>& args, int keepFd = -1)
{
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        for (int fd = 3; fd < 256; ++fd)
            if (fd != keepFd)
                close(fd);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (pid > 0)
        setpgid(pid, pid);
    return pid;
}

void end(pid_t& pid)
{
    if (pid <= 0)
        return;
    kill(-pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            kill(-pid, SIGKILL); // what the leader left behind
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

bool onPath(const std::string& program)
{
    std::string cmd = "command -v " + program + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

bool waitFor(const std::function<bool()>& done, int ms)
{
    for (int waited = 0; waited < ms; waited += 20) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

bool qtPlatformPlugin(const char* file)
{
    const std::string path = QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() + "/platforms/" + file;
    return access(path.c_str(), R_OK) == 0;
}

// A file in `folder` whose name begins with `prefix` and ends with `suffix`
// (with no dot in it when `suffix` is empty), as an absolute path; "" while
// there is none.
std::string fileIn(const std::string& folder, const std::string& prefix, const std::string& suffix = "")
{
    std::string found;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            const bool ends = suffix.empty() ? name.find('.') == std::string::npos
                                             : name.size() >= suffix.size() &&
                                                   name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
            if (name.rfind(prefix, 0) == 0 && ends)
                found = folder + "/" + name;
        }
        closedir(d);
    }
    return found;
}

// Whether the session started is a Wayland compositor's, whose client the
// program is.
bool gWaylandSession = false;

// How each window manager is started, what it needs, and what it is known to
// do.
struct Row {
    std::string name;
    std::vector<std::string> needs;
    std::vector<std::string> command;
    XSession::Traits traits = {};
};

const std::vector<Row>& rows()
{
    using Traits = XSession::Traits;
    static const std::vector<Row> table = {
        {"openbox", {"openbox"}, {"openbox", "--sm-disable"}},
        // xfwm4 wants a session bus; its compositor is off, as on a plain X
        // server without the extensions it wants.
        {"xfwm4",
         {"xfwm4", "dbus-run-session"},
         {"dbus-run-session", "--", "xfwm4", "--compositor=off", "--sm-client-disable"}},
        {"metacity", {"metacity", "dbus-run-session"}, {"dbus-run-session", "--", "metacity", "--sm-disable"}},
        // KDE's window manager on X11, without a panel, so without a work
        // area of its own; its compositor is off, as on a plain X server.
        {"kwin_x11",
         {"kwin_x11", "dbus-run-session"},
         {"dbus-run-session", "--", "env", "KWIN_COMPOSE=N", "kwin_x11", "--replace"}},
        // MATE's window manager (its settings schemas come with
        // mate-settings-daemon-common); its compositor is off, as with it on
        // the screen read back lags behind what the windows have painted.
        {"marco", {"marco", "dbus-run-session"}, {"dbus-run-session", "--", "marco", "--no-composite", "--sm-disable", "--replace"}},
        // GNOME's window manager as an X11 window manager.
        {"mutter",
         {"mutter", "dbus-run-session"},
         {"dbus-run-session", "--", "mutter", "--x11", "--replace", "--sm-disable"}},
        // A tiling window manager, given a configuration of its own so that
        // its first-run wizard does not take the keyboard: without a bar, its
        // one tile is the screen.
        {"i3", {"i3"}, {"i3"}, Traits{.tiling = true, .minimises = false}},
        // The same as it is set up by default, with its bar (i3bar, fed by
        // i3status) at the bottom: the tile is the screen less the bar, and
        // no work area says so. i3 tells its tiles through its IPC.
        {"i3-bar",
         {"i3", "i3bar", "i3status", "i3-msg"},
         {"i3"},
         Traits{.tiling = true, .minimises = false, .tileTree = "i3-msg"}},
        {"icewm", {"icewm"}, {"icewm"}},
        {"icewm-top", {"icewm"}, {"icewm"}},
        // weston's X11 backend inside Xvfb gives a seat with a keyboard (the
        // headless backend has none, so no window is ever activated there).
        // Its desktop shell keeps a panel of 32 pixels at the top, and it
        // leaves window frames to its clients.
        {"weston",
         {"weston"},
         {"weston", "--backend=x11-backend.so", "--idle-time=0"},
         Traits{.wayland = true, .screenReadBack = false, .clientFrames = true, .topPanel = 32}},
        // A tiling Wayland compositor, on wlroots' X11 backend inside Xvfb
        // for the same reason (a seat with a keyboard), with a configuration
        // of its own (see XSession::startSway). It tells its tiles through
        // its IPC.
        {"sway",
         {"sway", "swaymsg"},
         {"sway"},
         Traits{.wayland = true, .tiling = true, .minimises = false, .screenReadBack = false, .tileTree = "swaymsg"}},
        // weston's X window manager leaves minimise requests unanswered,
        // puts a restored window where it chooses, maximises a window that
        // is mapped maximised only now and then, and publishes no frame
        // extents; a rootless X server (XWayland) does not hold what the
        // screen shows.
        {"xwayland",
         {"weston", "Xwayland"},
         {"weston", "--backend=x11-backend.so", "--idle-time=0", "--xwayland"},
         Traits{.minimises = false, .keepsPlaces = false, .mapsMaximised = false, .screenReadBack = false}},
        // GNOME's mutter as a Wayland compositor, nested in a window on the
        // Xvfb (its X11 input gives the seat a keyboard), without an XWayland
        // of its own, which would take a display number of the machine's. It
        // leaves window frames to its clients.
        {"mutter-wayland",
         {"mutter", "dbus-run-session"},
         {"dbus-run-session", "--", "mutter", "--wayland", "--nested", "--no-x11", "--sm-disable"},
         Traits{.wayland = true, .screenReadBack = false, .clientFrames = true}},
        // KDE's KWin as a Wayland compositor, in a window on the Xvfb (its
        // X11 backend). The file capability of the installed binary is
        // refused here (the kernel will not run it); a copy of it under the
        // same name, without the capability, runs.
        {"kwin_wayland",
         {"kwin_wayland", "dbus-run-session"},
         {"dbus-run-session", "--", "kwin_wayland", "--no-lockscreen", "--no-global-shortcuts"},
         Traits{.wayland = true, .screenReadBack = false}},
    };
    return table;
}

} // namespace

const std::vector<std::string>& XSession::WindowManagers()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const Row& r : rows())
            n.push_back(r.name);
        return n;
    }();
    return names;
}

XSession::~XSession()
{
    end(wm_);
    end(server_);
    for (const std::string& folder : {scratch_, compositorRuntime_})
        if (!folder.empty())
            std::system(("rm -rf '" + folder + "'").c_str());
}

std::string XSession::Start(const std::string& screen, const std::string& wm)
{
    const Row* row = nullptr;
    for (const Row& r : rows())
        if (r.name == wm)
            row = &r;
    if (!row)
        return "no window manager named " + wm;
    if (!onPath("Xvfb"))
        return "Xvfb is not installed";
    for (const std::string& program : row->needs)
        if (!onPath(program))
            return program + " is not installed";
    traits_ = row->traits;
    gWaylandSession = traits_.wayland;
    if (traits_.wayland && !qtPlatformPlugin("libqwayland-generic.so"))
        return "Qt's Wayland platform plugin is not installed (qt6-wayland)";

    int fds[2];
    if (pipe(fds) != 0)
        return "no pipe";
    server_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp"},
                    fds[1]);
    close(fds[1]);
    std::string number;
    char c;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty())
        return "Xvfb did not start";
    const std::string display = ":" + number;
    setenv("DISPLAY", display.c_str(), 1);
    // No accessibility bus for the window managers' toolkits.
    setenv("NO_AT_BRIDGE", "1", 1);

    char folder[] = "/tmp/veltris-wm-XXXXXX";
    if (!mkdtemp(folder))
        return "no scratch folder";
    scratch_ = folder;
    // Runtime, cache and data folders of its own for each session (session
    // buses, dconf, the window managers' caches), so that sessions run side
    // by side share nothing.
    setenv("XDG_RUNTIME_DIR", scratch_.c_str(), 1); // mkdtemp made it 0700
    for (const auto& [sub, variable] : {std::pair{"/cache", "XDG_CACHE_HOME"}, std::pair{"/data", "XDG_DATA_HOME"}}) {
        const std::string path = scratch_ + sub;
        mkdir(path.c_str(), 0700);
        setenv(variable, path.c_str(), 1);
    }
    std::vector<std::string> command = row->command;
    if (wm == "i3" || wm == "i3-bar") {
        std::ofstream conf(scratch_ + "/i3.conf");
        conf << "# i3 config file (v4)\nfont pango:DejaVu Sans 8\n";
        if (wm == "i3-bar")
            conf << "bar {\n    status_command i3status\n}\n";
        command.insert(command.end(), {"-c", scratch_ + "/i3.conf"});
    }
    if (wm == "icewm-top") {
        std::ofstream(scratch_ + "/preferences") << "TaskBarAtTop=1\n";
        setenv("ICEWM_PRIVCFG", scratch_.c_str(), 1);
    }
    if (wm == "sway")
        return startSway(screen);
    const bool weston = row->command.front() == "weston";
    const size_t w = screen.find('x'), h = screen.find('x', w + 1);
    const std::string width = screen.substr(0, w), height = screen.substr(w + 1, h - w - 1);
    if (weston) {
        command.push_back("--width=" + width);
        command.push_back("--height=" + height);
        command.push_back("--socket=veltris-test");
        command.push_back("--log=" + scratch_ + "/weston.log");
    }
    if (wm == "mutter-wayland") {
        // The nested output's size, which mutter otherwise makes 800x600.
        command.insert(command.begin() + 2, {"env", "MUTTER_DEBUG_DUMMY_MODE_SPECS=" + width + "x" + height});
        command.push_back("--wayland-display=veltris-test");
    }
    if (wm == "kwin_wayland") {
        const std::string copy = scratch_ + "/kwin_wayland";
        if (std::system(("cp \"$(command -v kwin_wayland)\" '" + copy + "'").c_str()) != 0)
            return "kwin_wayland could not be copied";
        command[2] = copy;
        command.insert(command.end(), {"--x11-display", display, "--width", width, "--height", height, "--socket",
                                       "veltris-test"});
        // Its settings (kwinrc) in the session's folder, not the user's.
        const std::string config = scratch_ + "/config";
        mkdir(config.c_str(), 0700);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    }
    wm_ = spawn(command);

    if (traits_.wayland) {
        if (!waitFor([&] { return access((scratch_ + "/veltris-test").c_str(), F_OK) == 0; }, 10000))
            return wm + " did not start";
        setenv("WAYLAND_DISPLAY", "veltris-test", 1);
        unsetenv("DISPLAY");
        setenv("QT_QPA_PLATFORM", "wayland", 1);
        return {};
    }
    if (weston) {
        const std::string x = xwaylandDisplay();
        if (x.empty())
            return "weston's XWayland did not start";
        setenv("DISPLAY", x.c_str(), 1);
        setenv("WAYLAND_DISPLAY", "veltris-test", 1);
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    return {};
}

std::string XSession::startSway(const std::string& screen)
{
    // sway refuses to run as root: run by root, it runs as nobody, in a
    // runtime folder of that user's (0700, as sway wants it); the program
    // (root) reaches the socket there all the same, by its path. The X server
    // takes any local client.
    std::vector<std::string> command;
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (geteuid() == 0) {
        if (!onPath("setpriv"))
            return "setpriv is not installed (util-linux): sway refuses to run as root";
        const passwd* nobody = getpwnam("nobody");
        if (!nobody)
            return "no user nobody to run sway as: sway refuses to run as root";
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
        command = {"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid), "--clear-groups",
                   "--"};
    }
    char folder[] = "/tmp/veltris-sway-XXXXXX";
    if (!mkdtemp(folder))
        return "no runtime folder for sway";
    compositorRuntime_ = folder;
    // Nothing of the user's or the system's configuration: no bar, no
    // wallpaper, no XWayland, and one output as large as the X server's
    // screen. Windows keep sway's own borders and title bars.
    const std::string config = compositorRuntime_ + "/config";
    const std::string size = screen.substr(0, screen.rfind('x')); // WIDTHxHEIGHT, less the depth
    std::ofstream(config) << "xwayland disable\noutput * resolution " << size << "\n";
    if (chown(folder, uid, gid) != 0 || chown(config.c_str(), uid, gid) != 0)
        return "the runtime folder cannot be given to the user running sway";
    // wlroots' X11 backend gives a seat with a keyboard, as weston's does.
    command.insert(command.begin(), {"env", "XDG_RUNTIME_DIR=" + compositorRuntime_, "HOME=" + compositorRuntime_,
                                     "WLR_BACKENDS=x11"});
    command.insert(command.end(), {"sway", "-c", config});
    wm_ = spawn(command);

    // Ready once it answers on its IPC socket: its outputs exist by then.
    std::string socket, ipc;
    const bool answers = waitFor(
        [&] {
            socket = fileIn(compositorRuntime_, "wayland-");
            ipc = fileIn(compositorRuntime_, "sway-ipc.", ".sock");
            return !socket.empty() && !ipc.empty() &&
                   std::system(("swaymsg -s '" + ipc + "' -t get_version >/dev/null 2>&1").c_str()) == 0;
        },
        10000);
    if (!answers)
        return "sway did not start";
    setenv("SWAYSOCK", ipc.c_str(), 1);
    setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
    unsetenv("DISPLAY");
    setenv("QT_QPA_PLATFORM", "wayland", 1);
    return {};
}

std::string XSession::xwaylandDisplay()
{
    std::string display;
    waitFor(
        [&] {
            std::ifstream log(scratch_ + "/weston.log");
            std::string line;
            while (std::getline(log, line)) {
                const auto at = line.find("xserver listening on display ");
                if (at != std::string::npos)
                    display = line.substr(at + 29);
            }
            return !display.empty();
        },
        10000);
    return display;
}

bool XSession::WindowManagerRunning()
{
    if (gWaylandSession)
        return true; // the application could not exist without the compositor
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return false;
    static const char name[] = "_NET_SUPPORTING_WM_CHECK";
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    if (!atom)
        return false;
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
    free(atom);
    bool running = reply && xcb_get_property_value_length(reply) == 4;
    free(reply);
    return running;
}

} // namespace testing_support
