// Measures the receive path of the real program as a user runs it: the main
// window maximised under a window manager (openbox on a private Xvfb), a
// pseudo-terminal fed by a separate process, the channel's event thread and
// hand-off, the window's receive handler, the transcript and its view.
//
//   transcript-bench [idle] [linerate] [latency] [quiet] [flood20] [flood100]
//                    [linerate-journal] [flood20-journal]
//
// The "-journal" runs keep the journal of unsaved bytes and a log file on
// (in a scratch folder on the disk that holds /tmp), as the program does; the
// writer thread's CPU is counted with the rest ("other").
//
// CPU is read per thread (the user-interface thread, the channel's event
// thread, Qt's pool threads, the rest) and for the X server. Latency is the
// time from a line's write to its pixels in the X server, read back from the
// screen by a thread of the benchmark with its own connection; reading pixels
// costs the X server, so latency is measured in runs of its own and the CPU
// figures come from runs without it.

#include "test_support.h"
#include "x_session.h"
#include "record/recorder.h"
#include "ui/glowny.h"

#include <QApplication>
#include <QEventLoop>
#include <QFontMetrics>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace veltris;

namespace {

constexpr size_t kLineSize = 21; // "ST,GS,+  0012.34 kg" CR LF
const char kMarker[] = "###################\r\n";
constexpr double kLineRate = 11520; // bytes a second at 115200 bit/s, 8N1

double nowSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A weight line whose digits count, so that consecutive lines differ on screen.
std::string weightLine(size_t i)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "ST,GS,+  %04u.%02u kg\r\n", static_cast<unsigned>((i / 100) % 10000),
                  static_cast<unsigned>(i % 100));
    return buf;
}

// ------------------------------------------------------------ CPU per thread

// Nanoseconds on a CPU, per task of a process, from the scheduler's own
// accounting (finer than clock ticks).
struct TaskTime {
    std::string name;
    double ns = 0;
};

std::map<long, TaskTime> taskTimes(pid_t pid)
{
    std::map<long, TaskTime> out;
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(base.c_str());
    if (!dir)
        return out;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        const long tid = std::atol(e->d_name);
        TaskTime t;
        std::ifstream(base + "/" + e->d_name + "/schedstat") >> t.ns;
        std::getline(std::ifstream(base + "/" + e->d_name + "/comm"), t.name);
        out[tid] = t;
    }
    closedir(dir);
    return out;
}

double sumNs(const std::map<long, TaskTime>& m)
{
    double s = 0;
    for (const auto& [tid, t] : m)
        s += t.ns;
    return s;
}

// CPU seconds spent between two readings, by role.
struct CpuUse {
    double total = 0, ui = 0, event = 0, pool = 0, other = 0, xserver = 0;
};

class CpuMeter {
public:
    explicit CpuMeter(pid_t xserver) : xserver_(xserver) {}
    void Start()
    {
        self0_ = taskTimes(getpid());
        x0_ = sumNs(taskTimes(xserver_));
        cpu0_ = testing_support::CpuMs();
    }
    // `excluded`: CPU seconds of the benchmark's own threads.
    CpuUse Stop(double excluded)
    {
        const auto self1 = taskTimes(getpid());
        CpuUse u;
        u.xserver = (sumNs(taskTimes(xserver_)) - x0_) * 1e-9;
        double probe = excluded;
        for (const auto& [tid, t] : self1) {
            const double before = self0_.count(tid) ? self0_[tid].ns : 0;
            const double s = (t.ns - before) * 1e-9;
            if (tid == getpid())
                u.ui += s;
            else if (t.name == "veltris-rx")
                u.event += s;
            else if (t.name.rfind("Thread (pooled)", 0) == 0)
                u.pool += s;
        }
        // The whole process, threads that ended meanwhile included, less the
        // benchmark's own pixel reader (ended by now).
        u.total = (testing_support::CpuMs() - cpu0_) / 1000.0 - probe;
        u.other = std::max(0.0, u.total - u.ui - u.event - u.pool);
        return u;
    }

private:
    pid_t xserver_;
    std::map<long, TaskTime> self0_;
    double x0_ = 0, cpu0_ = 0;
};

// ------------------------------------------------------------ the feeder

// What the feeding process writes. Times shared with it: [0] the first
// write, [1 + k] the write of the k-th marker line.
struct Plan {
    size_t lines = 0;
    double bytesPerSecond = 0; // 0: as fast as the line takes them
    size_t markerEvery = 0;    // a marker line every so many lines (0: none)
    double gapSeconds = 0;     // quiet before each line
};

struct SharedTimes {
    volatile double* at = nullptr;
    size_t count = 0;
    explicit SharedTimes(size_t n) : count(n + 1)
    {
        at = static_cast<double*>(
            mmap(nullptr, count * sizeof(double), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        for (size_t i = 0; i < count; ++i)
            at[i] = 0;
    }
    ~SharedTimes() { munmap(const_cast<double*>(at), count * sizeof(double)); }
};

void writeAll(int fd, const char* p, size_t left)
{
    while (left > 0) {
        ssize_t w = write(fd, p, left);
        if (w > 0) {
            p += w;
            left -= static_cast<size_t>(w);
        } else if (w < 0 && errno != EINTR && errno != EAGAIN) {
            _exit(1);
        }
    }
}

void sleepUntil(double due)
{
    for (double left = due - nowSeconds(); left > 0; left = due - nowSeconds())
        if (left > 0.0002)
            usleep(static_cast<useconds_t>(left * 1e6 * 0.8));
}

// Runs in a child process, so that its work is not counted as the program's.
pid_t feed(int master, const Plan& plan, SharedTimes& times)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    if (plan.bytesPerSecond == 0 && plan.gapSeconds == 0) {
        std::string block; // 195 lines a write, as fast as they go
        for (size_t i = 0; i < 195; ++i)
            block += weightLine(i);
        times.at[0] = nowSeconds();
        for (size_t i = 0; i < plan.lines; i += 195)
            writeAll(master, block.data(), std::min<size_t>(195, plan.lines - i) * kLineSize);
        _exit(0);
    }
    const double start = nowSeconds();
    times.at[0] = start;
    size_t marker = 0;
    for (size_t i = 0; i < plan.lines; ++i) {
        if (plan.gapSeconds > 0)
            sleepUntil(nowSeconds() + plan.gapSeconds);
        else
            sleepUntil(start + static_cast<double>(i * kLineSize) / plan.bytesPerSecond);
        const bool isMarker = plan.markerEvery > 0 && i % plan.markerEvery == plan.markerEvery - 1;
        const std::string line = isMarker ? std::string(kMarker) : weightLine(i);
        if (isMarker || plan.gapSeconds > 0) {
            if (1 + marker < times.count)
                times.at[1 + marker] = nowSeconds();
            ++marker;
        }
        writeAll(master, line.data(), line.size());
    }
    _exit(0);
}

// ------------------------------------------------------------ pixels

// Reads the bottom rows of the transcript view back from the X server, on a
// connection and a thread of its own.
class PixelProbe {
public:
    // `band` in root-window coordinates; `markerX0..markerX1` the columns where
    // a marker line has ink and a weight line has none.
    PixelProbe(QRect band, int markerX0, int markerX1) : band_(band), mx0_(markerX0), mx1_(markerX1)
    {
        c_ = xcb_connect(nullptr, nullptr);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    }
    ~PixelProbe() { xcb_disconnect(c_); }

    std::vector<uint8_t> Grab()
    {
        auto* r = xcb_get_image_reply(c_,
                                      xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<int16_t>(band_.x()),
                                                    static_cast<int16_t>(band_.y()), static_cast<uint16_t>(band_.width()),
                                                    static_cast<uint16_t>(band_.height()), ~0u),
                                      nullptr);
        std::vector<uint8_t> out;
        if (r) {
            const uint8_t* d = xcb_get_image_data(r);
            out.assign(d, d + xcb_get_image_data_length(r));
            free(r);
        }
        return out;
    }
    // Whether a marker line is in the band: ink where weight lines have spaces.
    bool MarkerShown()
    {
        const auto img = Grab();
        const int w = band_.width();
        if (img.size() < static_cast<size_t>(w * band_.height() * 4))
            return false;
        for (int y = 0; y < band_.height(); ++y)
            for (int x = mx0_; x < mx1_; ++x) {
                const uint8_t* px = &img[static_cast<size_t>((y * w + x) * 4)];
                if (px[0] + px[1] + px[2] < 3 * 96)
                    return true;
            }
        return false;
    }

private:
    xcb_connection_t* c_;
    xcb_window_t root_;
    QRect band_;
    int mx0_, mx1_;
};

// Latencies (ms) from each marker's write to its pixels on screen. With
// `anyChange`, a marker is any line, seen as a change of the band after a
// quiet time; otherwise a marker line, seen by its ink.
class LatencyReader {
public:
    LatencyReader(PixelProbe& probe, SharedTimes& times, size_t markers, bool anyChange)
        : thread_([this, &probe, &times, markers, anyChange] { run(probe, times, markers, anyChange); })
    {
    }
    void Join()
    {
        stop_ = true;
        thread_.join();
    }
    std::vector<double> latency;
    // When each marker was seen on the screen (0: never).
    std::vector<double> seenAt;
    int missed = 0;
    double cpuSeconds = 0; // the reader's own, to leave out of the program's

private:
    void run(PixelProbe& probe, SharedTimes& times, size_t markers, bool anyChange)
    {
        pthread_setname_np(pthread_self(), "bench-pixels");
        struct Clock {
            double& out;
            ~Clock()
            {
                timespec ts;
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
                out = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
            }
        } clock{cpuSeconds};
        for (size_t m = 0; m < markers && !stop_; ++m) {
            // The picture before the write: one taken before a look that
            // found the write not yet announced.
            std::vector<uint8_t> before = anyChange ? probe.Grab() : std::vector<uint8_t>();
            // The write is looked for every millisecond (its time is when the
            // pixels are looked for from), the picture renewed every 20.
            for (int k = 1; times.at[1 + m] == 0; ++k) {
                if (stop_)
                    return;
                usleep(1000);
                if (anyChange && k % 20 == 0) {
                    auto now = probe.Grab();
                    if (times.at[1 + m] == 0)
                        before = std::move(now);
                }
            }
            const double written = times.at[1 + m];
            bool seen = false;
            while (!stop_ && nowSeconds() - written < 1.0) {
                seen = anyChange ? probe.Grab() != before : probe.MarkerShown();
                if (seen)
                    break;
                usleep(300);
            }
            const double at = nowSeconds();
            seenAt.push_back(seen ? at : 0);
            if (seen)
                latency.push_back((at - written) * 1000.0);
            else
                ++missed;
            // A marker line leaves the band before the next one is looked for.
            while (!anyChange && !stop_ && probe.MarkerShown())
                usleep(1000);
        }
    }
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// ------------------------------------------------------------ stalls

// How late a 5 ms timer on the user-interface thread comes.
class StallProbe : public QObject {
public:
    StallProbe()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, [this] {
            double t = nowSeconds();
            if (last_ > 0)
                worst_ = std::max(worst_, (t - last_) * 1000.0 - 5.0);
            last_ = t;
        });
        timer_.start();
    }
    double Worst() const { return std::max(0.0, worst_); }

private:
    QTimer timer_;
    double last_ = 0;
    double worst_ = 0;
};

// Runs the event loop for `ms`.
void settle(int ms)
{
    QEventLoop l;
    QTimer::singleShot(ms, &l, &QEventLoop::quit);
    l.exec();
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

// ------------------------------------------------------------ scenarios

struct Result {
    double seconds = 0, mbps = 0, firstMiB = 0, lastMiB = 0;
    CpuUse cpu;
    double bytesPerByte = 0, worstStall = -1;
    std::vector<double> latency;
    // Of the latency: from the write to the hand-off that carried the line,
    // and from the hand-off to the pixels (marker lines only).
    std::vector<double> toHandoff, toScreen;
    int missed = 0;
};

class Bench {
public:
    Bench(TForm2& form, pid_t xserver) : form_(form), xserver_(xserver) {}

    Result Run(const Plan& plan, bool measureLatency, bool anyChange, bool watchStalls, double idleSeconds = 0)
    {
        Result res;
        form_.Memo1->Clear();
        // A screenful of lines first, so that the newest line is on the
        // bottom rows, where it is while a scale streams.
        if (measureLatency)
            for (size_t i = 0; i < 200; ++i)
                form_.Memo1->AppendReceived(weightLine(i));
        settle(200);
        const uint64_t base = form_.Memo1->Size();
        int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        grantpt(master);
        unlockpt(master);
        setenv("VELTRIS_COM1", ptsname(master), 1);
        form_.ComPort1.OpenChannel();
        settle(200);

        const size_t want = plan.lines * kLineSize;
        std::vector<double> mibAt; // when each MiB had arrived
        std::vector<double> markerHandedOver;
        double lastByte = 0;
        QEventLoop loop;
        form_.ComPort1.OnRxChar = [&](int32_t count) {
            form_.ComPort1RxChar(nullptr, count);
            const uint64_t size = form_.Memo1->Size() - base;
            while ((mibAt.size() + 1) << 20 <= size)
                mibAt.push_back(nowSeconds());
            const size_t every = plan.markerEvery ? plan.markerEvery : plan.gapSeconds > 0 ? 1 : 0;
            while (every && (markerHandedOver.size() + 1) * every * kLineSize <= size)
                markerHandedOver.push_back(nowSeconds());
            if (size >= want && lastByte == 0 && want > 0) {
                lastByte = nowSeconds();
                QTimer::singleShot(100, &loop, &QEventLoop::quit);
            }
        };

        const size_t markers = plan.markerEvery ? plan.lines / plan.markerEvery : (plan.gapSeconds > 0 ? plan.lines : 0);
        SharedTimes times(markers);
        std::unique_ptr<PixelProbe> pixels;
        std::unique_ptr<LatencyReader> reader;
        if (measureLatency) {
            pixels = std::make_unique<PixelProbe>(band(), markerX0(), markerX1());
            reader = std::make_unique<LatencyReader>(*pixels, times, markers, anyChange);
        }
        std::unique_ptr<StallProbe> stalls;
        if (watchStalls)
            stalls = std::make_unique<StallProbe>();
        const long rss0 = static_cast<long>(testing_support::ResidentBytes());
        CpuMeter meter(xserver_);
        meter.Start();
        const double t0 = nowSeconds();
        pid_t child = want > 0 ? feed(master, plan, times) : -1;
        if (want == 0)
            QTimer::singleShot(static_cast<int>(idleSeconds * 1000), &loop, &QEventLoop::quit);
        loop.exec();
        if (reader) {
            reader->Join();
            res.latency = reader->latency;
            res.missed = reader->missed;
            for (size_t k = 0; k < std::min(markerHandedOver.size(), reader->seenAt.size()); ++k)
                if (reader->seenAt[k] > 0) {
                    res.toHandoff.push_back((markerHandedOver[k] - times.at[1 + k]) * 1000.0);
                    res.toScreen.push_back((reader->seenAt[k] - markerHandedOver[k]) * 1000.0);
                }
        }
        res.cpu = meter.Stop(reader ? reader->cpuSeconds : 0);
        const long rss1 = static_cast<long>(testing_support::ResidentBytes());
        if (stalls)
            res.worstStall = stalls->Worst();
        if (child > 0)
            waitpid(child, nullptr, 0);
        const double start = want > 0 ? times.at[0] : t0;
        res.seconds = want > 0 ? lastByte - start : nowSeconds() - t0;
        res.mbps = static_cast<double>(want) / res.seconds / 1e6;
        if (mibAt.size() >= 2) {
            res.firstMiB = 1.048576 / (mibAt[0] - start);
            res.lastMiB = 1.048576 / (mibAt.back() - mibAt[mibAt.size() - 2]);
        }
        res.bytesPerByte = want ? static_cast<double>(rss1 - rss0) / static_cast<double>(want) : 0;
        form_.ComPort1.OnRxChar = [this](int32_t count) { form_.ComPort1RxChar(nullptr, count); };
        form_.ComPort1.CloseChannel();
        close(master);
        return res;
    }

private:
    // The bottom rows of the view, on the screen: enough of them that a line
    // stays there for a few frames at line rate (some 550 lines a second).
    QRect band() const
    {
        QWidget* vp = form_.Memo1->viewport();
        const int lh = QFontMetrics(form_.Memo1->font()).height();
        const int rows = std::min(24, vp->height() / lh);
        const QPoint g = vp->mapToGlobal(QPoint(0, (vp->height() / lh - rows) * lh));
        return QRect(g.x(), g.y(), std::min(vp->width(), 2 + 20 * charWidth()), rows * lh);
    }
    int charWidth() const { return QFontMetrics(form_.Memo1->font()).horizontalAdvance(QLatin1Char('0')); }
    // Inside columns 7 and 8: "#" in a marker line, spaces in a weight line
    // (a few pixels in from the neighbours, whose ink may reach the edge).
    int markerX0() const { return 2 + 7 * charWidth() + 3; }
    int markerX1() const { return 2 + 9 * charWidth() - 3; }

    TForm2& form_;
    pid_t xserver_;
};

// ------------------------------------------------------------ report

void printCpu(const char* name, const Result& r)
{
    const double s = r.seconds;
    std::printf("%-9s %7.2f s  %8.2f MB/s  CPU %5.2f %% of a core (UI %.2f, event thread %.2f, Qt pool %.2f, "
                "other %.2f)  X server %.2f s",
                name, s, r.mbps, r.cpu.total / s * 100, r.cpu.ui / s * 100, r.cpu.event / s * 100,
                r.cpu.pool / s * 100, r.cpu.other / s * 100, r.cpu.xserver);
    if (r.worstStall >= 0)
        std::printf("  worst stall %.1f ms", r.worstStall);
    if (r.bytesPerByte != 0)
        std::printf("  rss +%.2f B/byte", r.bytesPerByte);
    if (r.firstMiB > 0)
        std::printf("  first MiB %.1f MB/s, last MiB %.1f MB/s", r.firstMiB, r.lastMiB);
    if (!r.latency.empty())
        std::printf("  latency p50 %.1f p99 %.1f max %.1f ms (%zu samples, %d missed)", percentile(r.latency, 0.5),
                    percentile(r.latency, 0.99), *std::max_element(r.latency.begin(), r.latency.end()),
                    r.latency.size(), r.missed);
    if (!r.toHandoff.empty())
        std::printf("  (write to hand-off p50 %.1f p99 %.1f ms, hand-off to screen p50 %.1f p99 %.1f ms)",
                    percentile(r.toHandoff, 0.5), percentile(r.toHandoff, 0.99), percentile(r.toScreen, 0.5),
                    percentile(r.toScreen, 0.99));
    std::printf("\n");
    std::fflush(stdout);
}

struct Row {
    std::string measure, figure, goal;
    bool met;
};

} // namespace

int main(int argc, char** argv)
{
    testing_support::IsolateFromThisMachine();
    testing_support::XSession session;
    if (std::string why = session.Start(); !why.empty()) {
        std::fprintf(stderr, "transcript-bench: %s\n", why.c_str());
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    TForm2 form;
    form.Timer1.SetInterval(0); // as the window's creation handler does
    {
        for (int i = 0; i < 100 && !testing_support::XSession::WindowManagerRunning(); ++i)
            settle(100);
        // A window manager that has only just started may let a first
        // request to maximise go by: asked again until the window fills the
        // screen's work area.
        const QSize work = form.screen()->availableGeometry().size();
        form.showMaximized();
        for (int i = 0; i < 50 && form.width() < work.width() - 16; ++i) {
            settle(100);
            if (i % 10 == 9) {
                form.showNormal();
                form.showMaximized();
            }
        }
        settle(1000);
    }
    const QSize vp = form.Memo1->viewport()->size();
    std::printf("window %dx%d (%s), transcript view %dx%d: %d rows of %d columns\n", form.width(), form.height(),
                form.isMaximized() ? "maximised" : "NOT maximised", vp.width(), vp.height(),
                vp.height() / QFontMetrics(form.Memo1->font()).height(), form.Memo1->Columns());

    std::vector<std::string> scenarios(argv + 1, argv + argc);
    if (scenarios.empty())
        scenarios = {"idle", "linerate", "linerate-journal", "latency", "quiet", "flood20", "flood20-journal", "flood100"};
    Bench bench(form, session.ServerPid());
    std::vector<Row> rows;
    char buf[160];
    auto fmt = [&](const char* f, double v) {
        std::snprintf(buf, sizeof buf, f, v);
        return std::string(buf);
    };
    double linerateOff = -1;
    for (const auto& name : scenarios) {
        // The journal and the log on for this run, as the program keeps them.
        const bool journal = name.size() > 8 && name.compare(name.size() - 8, 8, "-journal") == 0;
        const std::string s = journal ? name.substr(0, name.size() - 8) : name;
        std::unique_ptr<testing_support::TempDir> scratch;
        std::unique_ptr<ReceiveRecorder> recorder;
        if (journal) {
            scratch = std::make_unique<testing_support::TempDir>();
            recorder = std::make_unique<ReceiveRecorder>(
                ReceiveRecorder::Options{scratch->File("state"), scratch->File("scale.log")},
                [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); });
            form.UseRecording(recorder.get());
        }
        struct Off {
            TForm2& form;
            std::unique_ptr<ReceiveRecorder>& r;
            ~Off()
            {
                form.UseRecording(nullptr);
                if (r)
                    r->Finish();
            }
        } off{form, recorder};
        const std::string on = journal ? ", journal on" : "";
        if (s == "idle") {
            Result r = bench.Run({}, false, false, false, 10);
            printCpu("idle", r);
        } else if (s == "linerate") {
            Result r = bench.Run({static_cast<size_t>(kLineRate * 30 / kLineSize), kLineRate, 0, 0}, false, false, false);
            printCpu(name.c_str(), r);
            const double pct = r.cpu.total / r.seconds * 100;
            rows.push_back({"line rate, 30 s: CPU of the program" + on, fmt("%.2f %% of a core", pct), "<= 2.5 %",
                            pct <= 2.5});
            if (!journal)
                linerateOff = pct;
            else if (linerateOff > 0)
                rows.push_back({"line rate: journal on against off", fmt("%.2f", pct / linerateOff), "<= 1.10",
                                pct <= linerateOff * 1.1});
            const double x = r.cpu.xserver * 30 / r.seconds;
            rows.push_back({"line rate, 30 s: CPU of the X server" + on, fmt("%.2f s", x), "<= 0.5 s", x <= 0.5});
        } else if (s == "latency") {
            // A marker line every 55 lines: some ten a second.
            Result r = bench.Run({static_cast<size_t>(kLineRate * 20 / kLineSize), kLineRate, 55, 0}, true, false, true);
            printCpu("latency", r);
            const double p99 = percentile(r.latency, 0.99);
            rows.push_back({"byte -> screen at line rate, p99", fmt("%.1f ms", p99), "<= 25 ms",
                            p99 >= 0 && p99 <= 25 && r.missed == 0});
            rows.push_back({"longest UI stall at line rate", fmt("%.1f ms", r.worstStall), "<= 16 ms",
                            r.worstStall <= 16});
        } else if (s == "quiet") {
            Result r = bench.Run({15, 0, 0, 1.0}, true, true, false);
            printCpu("quiet", r);
            const double worst = r.latency.empty() ? -1 : *std::max_element(r.latency.begin(), r.latency.end());
            rows.push_back({"first line after a quiet second, worst of 15", fmt("%.1f ms", worst), "<= 20 ms",
                            worst >= 0 && worst <= 20 && r.missed == 0});
        } else if (s == "flood20") {
            Result r = bench.Run({(20u << 20) / kLineSize, 0, 0, 0}, false, false, true);
            printCpu(name.c_str(), r);
            rows.push_back({"20 MiB flood" + on, fmt("%.1f MB/s", r.mbps), ">= 60 MB/s", r.mbps >= 60});
            rows.push_back({"20 MiB flood: last MiB against first" + on,
                            fmt("%.1f MB/s", r.lastMiB) + " / " + fmt("%.1f MB/s", r.firstMiB), "last >= first",
                            r.lastMiB >= r.firstMiB * 0.9});
            rows.push_back({"longest UI stall in a flood" + on, fmt("%.1f ms", r.worstStall), "<= 16 ms",
                            r.worstStall <= 16});
            if (recorder) {
                recorder->Flush();
                std::printf("  journal and log hold %.1f MiB each\n",
                            static_cast<double>(testing_support::ReadAll(recorder->JournalPath()).size()) / 1048576);
            }
        } else if (s == "flood100") {
            Result r = bench.Run({(100u << 20) / kLineSize, 0, 0, 0}, false, false, true);
            printCpu("flood100", r);
            rows.push_back({"memory kept per byte, 100 MiB", fmt("%.2f B", r.bytesPerByte), "<= 1.5 B",
                            r.bytesPerByte <= 1.5});
            rows.push_back({"longest UI stall in a 100 MiB flood", fmt("%.1f ms", r.worstStall), "<= 16 ms",
                            r.worstStall <= 16});
        } else {
            std::fprintf(stderr, "unknown scenario %s\n", name.c_str());
        }
    }
    if (!rows.empty()) {
        std::printf("\n%-46s %-24s %-14s\n", "measure", "figure", "goal");
        for (const auto& r : rows)
            std::printf("%-46s %-24s %-14s %s\n", r.measure.c_str(), r.figure.c_str(), r.goal.c_str(),
                        r.met ? "met" : "NOT MET");
    }
    return 0;
}
