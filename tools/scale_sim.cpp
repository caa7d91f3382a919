// scale-sim: a weighing scale on a pseudo-terminal, for demos, tests and
// benchmarks. See --help.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <random>
#include <sstream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

const char* kHelp =
    "usage: scale-sim [options]\n"
    "\n"
    "Creates a pseudo-terminal and acts as a weighing scale on it. The path of its\n"
    "device side is printed on the first line of standard output; open that path as\n"
    "the serial port (for Veltris: VELTRIS_COM1=PATH).\n"
    "\n"
    "The scale answers these commands, each followed by CR LF:\n"
    "  SI   send one weight line now\n"
    "  ST   tare: the current load becomes zero\n"
    "  SZ   zero: the display is set to zero\n"
    "\n"
    "A weight line is, by --format (stable / unstable, e.g.):\n"
    "  sim      \"S +   12.345 kg\" / \"U +   12.301 kg\" (the default)\n"
    "  header   \"ST,GS,+0012.345 kg\" / \"US,GS,+0012.301 kg\" (NT once tared)\n"
    "  command  \"S S     12.345 kg\" / \"S D     12.301 kg\"\n"
    "  mark     \"   +12.345 kg\" / \"   +12.301 kg ?\"\n"
    "  prefix   \"G     +     12.345 kg\" / \"G     +     12.301 kg ?\" (N once tared)\n"
    "  bare     \"+12.345 kg\", stable weights only, as a scale that prints them\n"
    "each followed by CR LF. A settled load shows one steady weight.\n"
    "\n"
    "options:\n"
    "  --link PATH          also make PATH a symbolic link to the device side\n"
    "  --format NAME        the weight lines' family (see above; default sim)\n"
    "  --interval MS        send a weight line every MS milliseconds (default 500;\n"
    "                       0: only on SI)\n"
    "  --silent             never send anything, not even answers\n"
    "  --flood N            send N bytes of weight lines as fast as the line takes\n"
    "                       them, then carry on as configured\n"
    "  --file PATH          send the bytes of PATH once, then carry on\n"
    "  --loads MIN:MAX      the loads put on the scale lie from MIN to MAX kg\n"
    "                       (default 0.5:60)\n"
    "  --load-every S       a new load every S seconds (default: every 6 to 15)\n"
    "  --hangup-after S     close the line after S seconds (the device hangs up)\n"
    "  --exit-after S       end after S seconds\n"
    "  --help               this text\n";

volatile sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }

enum class Format { Sim, Header, Command, Mark, Prefix, Bare };

struct Options {
    std::string link;
    Format format = Format::Sim;
    int intervalMs = 500;
    bool silent = false;
    long long flood = 0;
    std::string file;
    double hangupAfter = -1;
    double exitAfter = -1;
    double loadMin = 0.5, loadMax = 60;
    double loadEvery = 0; // 0: every 6 to 15 seconds
};

// A load that settles, drifts a little and now and then changes.
class Load {
public:
    Load(unsigned seed, const Options& o)
        : rng_(seed), format_(o.format), min_(o.loadMin), max_(o.loadMax), every_(o.loadEvery)
    {
    }
    std::string Line()
    {
        using namespace std::chrono;
        double t = duration<double>(steady_clock::now().time_since_epoch()).count();
        if (t > nextChange_) {
            target_ = std::uniform_real_distribution<double>(min_, max_)(rng_);
            nextChange_ = t + (every_ > 0 ? every_ : std::uniform_real_distribution<double>(6, 15)(rng_));
        }
        current_ += (target_ - current_) * 0.35;
        double noise = std::normal_distribution<double>(0, 0.0015)(rng_);
        bool stable = std::fabs(target_ - current_) < 0.02;
        // A settled scale shows one steady weight; the noise is the
        // settling's.
        double shown = (stable ? target_ : current_ + noise) - tare_ - zero_;
        if (std::fabs(shown) < 0.0005)
            shown = 0;
        last_ = stable ? target_ : current_;
        const char sign = shown < 0 ? '-' : '+';
        const double v = std::fabs(shown);
        const bool net = tare_ != 0;
        char buf[64];
        switch (format_) {
        case Format::Sim: std::snprintf(buf, sizeof buf, "%c %c%8.3f kg\r\n", stable ? 'S' : 'U', sign, v); break;
        case Format::Header:
            std::snprintf(buf, sizeof buf, "%s,%s,%c%08.3f kg\r\n", stable ? "ST" : "US", net ? "NT" : "GS", sign, v);
            break;
        case Format::Command:
            std::snprintf(buf, sizeof buf, "S %c %10.3f kg\r\n", stable ? 'S' : 'D', shown);
            break;
        case Format::Mark: std::snprintf(buf, sizeof buf, "%+10.3f kg%s\r\n", shown, stable ? "" : " ?"); break;
        case Format::Prefix:
            std::snprintf(buf, sizeof buf, "%c     %c %10.3f kg%s\r\n", net ? 'N' : 'G', sign, v, stable ? "" : " ?");
            break;
        case Format::Bare:
            if (!stable)
                return "";
            std::snprintf(buf, sizeof buf, "%+.3f kg\r\n", shown);
            break;
        }
        return buf;
    }
    void Tare() { tare_ = last_ - zero_; }
    void Zero()
    {
        zero_ = last_;
        tare_ = 0;
    }

private:
    std::mt19937 rng_;
    Format format_;
    double min_, max_, every_;
    double target_ = 12.345;
    double current_ = 0;
    double last_ = 0;
    double tare_ = 0;
    double zero_ = 0;
    double nextChange_ = 0;
};

bool parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "scale-sim: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            std::exit(0);
        } else if (a == "--link") o.link = value();
        else if (a == "--interval") o.intervalMs = std::atoi(value());
        else if (a == "--format") {
            const std::string f = value();
            const std::pair<const char*, Format> formats[] = {{"sim", Format::Sim},         {"header", Format::Header},
                                                              {"command", Format::Command}, {"mark", Format::Mark},
                                                              {"prefix", Format::Prefix},   {"bare", Format::Bare}};
            bool known = false;
            for (auto [name, format] : formats)
                if (f == name)
                    o.format = format, known = true;
            if (!known) {
                std::fprintf(stderr, "scale-sim: unknown format %s (see --help)\n", f.c_str());
                return false;
            }
        }
        else if (a == "--silent") o.silent = true;
        else if (a == "--flood") o.flood = std::atoll(value());
        else if (a == "--file") o.file = value();
        else if (a == "--hangup-after") o.hangupAfter = std::atof(value());
        else if (a == "--exit-after") o.exitAfter = std::atof(value());
        else if (a == "--load-every") o.loadEvery = std::atof(value());
        else if (a == "--loads") {
            const char* v = value();
            if (std::sscanf(v, "%lf:%lf", &o.loadMin, &o.loadMax) != 2 || o.loadMin > o.loadMax) {
                std::fprintf(stderr, "scale-sim: --loads wants MIN:MAX, not %s\n", v);
                return false;
            }
        }
        else {
            std::fprintf(stderr, "scale-sim: unknown option %s (see --help)\n", a.c_str());
            return false;
        }
    }
    return true;
}

// Queues bytes for the line; what the line does not take now waits here.
class Line {
public:
    explicit Line(int fd) : fd_(fd) {}
    void Queue(const std::string& bytes) { out_ += bytes; }
    bool Pending() const { return !out_.empty(); }
    size_t PendingSize() const { return out_.size(); }
    void Flush()
    {
        while (!out_.empty()) {
            ssize_t n = write(fd_, out_.data(), out_.size());
            if (n <= 0)
                return;
            out_.erase(0, static_cast<size_t>(n));
        }
    }

private:
    int fd_;
    std::string out_;
};

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, o))
        return 2;
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("scale-sim: no pseudo-terminal");
        return 1;
    }
    std::string device = ptsname(master);
    // Hold the device side open in raw mode ourselves, so that nothing is
    // echoed back before a program opens it and the line never hangs up
    // between two programs' uses.
    int keep = open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (keep >= 0) {
        termios t {};
        tcgetattr(keep, &t);
        cfmakeraw(&t);
        tcsetattr(keep, TCSANOW, &t);
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    if (!o.link.empty()) {
        unlink(o.link.c_str());
        if (symlink(device.c_str(), o.link.c_str()) != 0) {
            std::perror("scale-sim: cannot make the link");
            return 1;
        }
    }
    std::printf("%s\n", device.c_str());
    std::fflush(stdout);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGHUP, onSignal);

    Load load(static_cast<unsigned>(getpid()), o);
    Line line(master);
    if (!o.file.empty()) {
        std::ifstream in(o.file, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        if (!o.silent)
            line.Queue(s.str());
    }
    long long floodLeft = o.silent ? 0 : o.flood;

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto nextLine = start;
    std::string commands;
    while (!stopRequested) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (o.exitAfter >= 0 && elapsed >= o.exitAfter)
            break;
        if (o.hangupAfter >= 0 && elapsed >= o.hangupAfter) {
            if (keep >= 0)
                close(keep);
            close(master);
            master = -1;
            std::fprintf(stderr, "scale-sim: hung up\n");
            // Stay around (without a line) until told to stop.
            while (!stopRequested && (o.exitAfter < 0 ||
                   std::chrono::duration<double>(Clock::now() - start).count() < o.exitAfter))
                usleep(100000);
            break;
        }
        while (floodLeft > 0 && line.PendingSize() < 65536) {
            std::string l = load.Line();
            if (static_cast<long long>(l.size()) > floodLeft)
                l.resize(static_cast<size_t>(floodLeft));
            floodLeft -= static_cast<long long>(l.size());
            line.Queue(l);
        }
        if (!o.silent && o.intervalMs > 0 && Clock::now() >= nextLine) {
            // A continuous scale keeps sending; with nobody listening the
            // line simply drops what it cannot take.
            if (line.PendingSize() < 4096)
                line.Queue(load.Line());
            nextLine += std::chrono::milliseconds(o.intervalMs);
            if (nextLine < Clock::now())
                nextLine = Clock::now() + std::chrono::milliseconds(o.intervalMs);
        }
        line.Flush();

        int waitMs = 100;
        if (o.intervalMs > 0 && !o.silent) {
            auto until = std::chrono::duration_cast<std::chrono::milliseconds>(nextLine - Clock::now()).count();
            waitMs = static_cast<int>(std::clamp<long long>(until, 0, 100));
        }
        pollfd p{master, static_cast<short>(POLLIN | (line.Pending() ? POLLOUT : 0)), 0};
        if (poll(&p, 1, waitMs) < 0 && errno != EINTR)
            break;
        if (p.revents & POLLIN) {
            char buf[256];
            ssize_t n = read(master, buf, sizeof buf);
            if (n > 0)
                commands.append(buf, static_cast<size_t>(n));
        }
        size_t end;
        while ((end = commands.find("\r\n")) != std::string::npos) {
            std::string cmd = commands.substr(0, end);
            commands.erase(0, end + 2);
            if (cmd == "SI") {
                if (!o.silent)
                    line.Queue(load.Line());
            } else if (cmd == "ST") {
                load.Tare();
            } else if (cmd == "SZ") {
                load.Zero();
            }
        }
        if (commands.size() > 1024)
            commands.clear();
    }
    if (!o.link.empty())
        unlink(o.link.c_str());
    return 0;
}
