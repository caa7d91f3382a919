// null-modem: pairs of pseudo-terminals joined like two serial ports by a
// null-modem cable, for running the Windows build's serial tests under Wine.
// A Windows program cannot hold the master side of a pseudo-terminal, so the
// test plays the scale on a second port: what one end's program writes comes
// out at the other end, and back.
//
//   null-modem LINK_A LINK_B [LINK_A LINK_B ...]
//
// Each LINK is a symbolic link made to the device side of a new
// pseudo-terminal (a Wine prefix's dosdevices/com11, say). The tool holds
// every device side open itself, so that one end closing its port never hangs
// the other end up, and relays until it is ended (SIGTERM, SIGINT); then it
// removes its links. It prints "ready" on standard output once every link is
// in place.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {
volatile sig_atomic_t gStop = 0;
void onStop(int) { gStop = 1; }

struct End {
    int master = -1;
    int device = -1;
    std::string link;
};

bool openEnd(const std::string& link, End& end)
{
    char name[256];
    struct termios raw {};
    cfmakeraw(&raw);
    cfsetispeed(&raw, B115200);
    cfsetospeed(&raw, B115200);
    if (openpty(&end.master, &end.device, name, &raw, nullptr) != 0) {
        std::fprintf(stderr, "null-modem: openpty: %s\n", std::strerror(errno));
        return false;
    }
    fcntl(end.master, F_SETFL, fcntl(end.master, F_GETFL) | O_NONBLOCK);
    ::unlink(link.c_str());
    if (::symlink(name, link.c_str()) != 0) {
        std::fprintf(stderr, "null-modem: %s -> %s: %s\n", link.c_str(), name, std::strerror(errno));
        return false;
    }
    end.link = link;
    return true;
}

// Moves what one master has to the other; false when the side is gone.
bool relay(int from, int to)
{
    char buffer[4096];
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0)
        return errno == EAGAIN || errno == EINTR || errno == EIO; // EIO: nobody has the device open
    for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::write(to, buffer + done, static_cast<size_t>(n - done));
        if (w < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                struct pollfd p{to, POLLOUT, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            return false;
        }
        done += w;
    }
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || (argc - 1) % 2 != 0) {
        std::fprintf(stderr, "usage: null-modem LINK_A LINK_B [LINK_A LINK_B ...]\n");
        return 2;
    }
    std::signal(SIGTERM, onStop);
    std::signal(SIGINT, onStop);
    std::signal(SIGHUP, onStop);
    std::vector<End> ends(static_cast<size_t>(argc - 1));
    bool ok = true;
    for (size_t i = 0; i < ends.size() && ok; ++i)
        ok = openEnd(argv[i + 1], ends[i]);
    if (ok) {
        std::printf("ready\n");
        std::fflush(stdout);
    }
    std::vector<struct pollfd> polls(ends.size());
    while (ok && !gStop) {
        for (size_t i = 0; i < ends.size(); ++i)
            polls[i] = {ends[i].master, POLLIN, 0};
        const int n = ::poll(polls.data(), polls.size(), 200);
        if (n < 0 && errno != EINTR)
            break;
        for (size_t i = 0; i < ends.size(); ++i) {
            // A master reports POLLHUP while no one but us has the device
            // open; it never does here, as the tool holds every device side.
            if (polls[i].revents & POLLIN)
                relay(ends[i].master, ends[i ^ 1].master);
        }
    }
    for (const End& end : ends)
        if (!end.link.empty())
            ::unlink(end.link.c_str());
    return ok ? 0 : 1;
}
