// Measures the receive path of the real program: a pseudo-terminal fed by a
// separate process, the channel's event thread and hand-off, the main window's
// receive handler, the transcript and its view.
//
//   transcript-bench [linerate] [flood] [flood4] [flood100]
//
// For each scenario it prints throughput, CPU seconds, resident memory growth
// per byte, the longest stall of the user-interface thread and the latency
// from a line's write to the paint that shows it.

#include "test_support.h"
#include "ui/glowny.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace veltris;

namespace {

const char kLine[] = "ST,GS,+  0012.34 kg\r\n"; // 21 bytes
constexpr size_t kLineSize = sizeof kLine - 1;

double nowSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The same probes the tests measure with.
double cpuSeconds() { return testing_support::CpuMs() / 1000.0; }
long residentBytes() { return static_cast<long>(testing_support::ResidentBytes()); }

struct Pty {
    int master = -1;
    std::string device;
    Pty()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        grantpt(master);
        unlockpt(master);
        device = ptsname(master);
    }
};

// Write times of the lines, shared with the feeding process.
struct Shared {
    double* writeTime = nullptr;
    size_t lines = 0;
};

// Feeds `lines` lines: paced at `bytesPerSecond`, or as fast as the line takes
// them when that is 0. Runs in a child process so its work is not counted.
pid_t feed(int master, size_t lines, double bytesPerSecond, Shared shared)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    std::string block;
    const size_t perWrite = bytesPerSecond > 0 ? 1 : 195; // lines per write
    for (size_t i = 0; i < perWrite; ++i)
        block += kLine;
    const double start = nowSeconds();
    for (size_t i = 0; i < lines; i += perWrite) {
        size_t n = std::min(perWrite, lines - i);
        if (bytesPerSecond > 0) {
            double due = start + static_cast<double>(i * kLineSize) / bytesPerSecond;
            while (nowSeconds() < due) {
                double left = due - nowSeconds();
                if (left > 0.0002)
                    usleep(static_cast<useconds_t>(left * 1e6 * 0.8));
            }
        }
        double t = nowSeconds();
        for (size_t k = 0; k < n && i + k < shared.lines; ++k)
            shared.writeTime[i + k] = t;
        const char* p = block.data();
        size_t left = n * kLineSize;
        while (left > 0) {
            ssize_t w = write(master, p, left);
            if (w > 0) {
                p += w;
                left -= static_cast<size_t>(w);
            } else if (w < 0 && errno != EINTR && errno != EAGAIN) {
                _exit(1);
            }
        }
    }
    _exit(0);
}

// Samples the user-interface thread: how late a 5 ms timer comes.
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
    }
    void Start()
    {
        worst_ = 0;
        last_ = 0;
        timer_.start();
    }
    double Stop()
    {
        timer_.stop();
        return std::max(0.0, worst_);
    }

private:
    QTimer timer_;
    double last_ = 0;
    double worst_ = 0;
};

// Records, at each paint of the transcript view, how many complete lines it
// shows, and so when each line was first painted.
class PaintProbe : public QObject {
public:
    // Samples at most some 100,000 lines, so that the probe's own memory
    // neither stalls the program nor counts as the program's.
    PaintProbe(TMemo* memo, Shared shared, size_t baseBytes)
        : memo_(memo), shared_(shared), base_(baseBytes), step_(std::max<size_t>(1, shared.lines / 100000))
    {
        latency.reserve(shared.lines / step_ + 1);
    }
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) {
            double t = nowSeconds();
            size_t lines = (memo_->Size() - base_) / kLineSize;
            for (; painted_ < lines && painted_ < shared_.lines; ++painted_)
                if (painted_ % step_ == 0)
                    latency.push_back((t - shared_.writeTime[painted_]) * 1000.0);
        }
        return false;
    }
    std::vector<double> latency;

private:
    TMemo* memo_;
    Shared shared_;
    size_t base_;
    size_t step_;
    size_t painted_ = 0;
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1)))];
}

void run(TForm2& form, const char* name, size_t bytes, double bytesPerSecond, int rounds, bool clearFirst)
{
    const size_t lines = bytes / kLineSize;
    Shared shared;
    shared.lines = lines;
    shared.writeTime = static_cast<double*>(mmap(nullptr, (lines + 1) * sizeof(double), PROT_READ | PROT_WRITE,
                                                 MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (clearFirst)
        form.Memo1->Clear();
    QApplication::processEvents();
    Pty pty;
    setenv("VELTRIS_COM1", pty.device.c_str(), 1);
    form.ComPort1.OpenChannel();
    for (int round = 1; round <= rounds; ++round) {
        const size_t base = form.Memo1->Size();
        PaintProbe paints(form.Memo1, shared, base);
        form.Memo1->viewport()->installEventFilter(&paints);
        StallProbe stalls;
        const long rss0 = residentBytes();
        const double cpu0 = cpuSeconds();
        stalls.Start();
        const double t0 = nowSeconds();
        pid_t child = feed(pty.master, lines, bytesPerSecond, shared);
        const size_t want = base + lines * kLineSize;
        double t1 = 0;
        {
            QEventLoop loop;
            QTimer check;
            check.setTimerType(Qt::PreciseTimer);
            QObject::connect(&check, &QTimer::timeout, [&] {
                if (form.Memo1->Size() >= want && t1 == 0)
                    t1 = nowSeconds();
            });
            check.start(5);
            // Runs until everything has arrived, then a little longer for the
            // last paint.
            QTimer done;
            QObject::connect(&done, &QTimer::timeout, [&] {
                // The idle scenario only watches the program wait for 10 s.
                if (t1 > 0 && nowSeconds() - t1 > (lines == 0 ? 10.0 : 0.1))
                    loop.quit();
            });
            done.start(20);
            loop.exec();
        }
        const double cpu1 = cpuSeconds();
        const double worst = stalls.Stop();
        const long rss1 = residentBytes();
        waitpid(child, nullptr, 0);
        form.Memo1->viewport()->removeEventFilter(&paints);
        const double seconds = lines == 0 ? nowSeconds() - t0 : t1 - t0;
        const double mbps = static_cast<double>(lines * kLineSize) / seconds / 1e6;
        std::printf("%-9s round %d: %8.1f MB/s  %6.2f s  cpu %6.2f s (%5.1f %% of a core)  rss +%6.2f B/byte  "
                    "transcript %7.1f MiB  worst stall %6.1f ms  latency p50 %5.1f p99 %6.1f ms\n",
                    name, round, mbps, seconds, cpu1 - cpu0, (cpu1 - cpu0) / (seconds + 0.1) * 100.0,
                    static_cast<double>(rss1 - rss0) / static_cast<double>(std::max<size_t>(1, lines * kLineSize)),
                    static_cast<double>(form.Memo1->Size()) / 1048576.0, worst,
                    percentile(paints.latency, 0.5), percentile(paints.latency, 0.99));
        std::fflush(stdout);
    }
    form.ComPort1.CloseChannel();
    munmap(shared.writeTime, (lines + 1) * sizeof(double));
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TForm2 form;
    form.Timer1.SetInterval(0); // as the window's creation handler does
    // TRANSCRIPT_BENCH_HIDDEN=1 leaves the window hidden: the receive path
    // without painting, to tell the two costs apart.
    if (!std::getenv("TRANSCRIPT_BENCH_HIDDEN"))
        form.show();
    {
        QEventLoop warm;
        QTimer::singleShot(300, &warm, &QEventLoop::quit);
        warm.exec();
    }

    std::vector<std::string> scenarios(argv + 1, argv + argc);
    if (scenarios.empty())
        scenarios = {"idle", "linerate", "flood", "flood4", "flood100"};
    std::printf("idle resident size %.1f MiB\n", static_cast<double>(residentBytes()) / 1048576.0);
    for (const auto& s : scenarios) {
        if (s == "idle")
            run(form, "idle", 0, 1, 1, true);
        else if (s == "linerate")
            run(form, "linerate", 11520 * 30, 11520, 1, true);
        else if (s == "flood")
            run(form, "flood", 5 << 20, 0, 1, true);
        else if (s == "flood4")
            run(form, "flood4", 5 << 20, 0, 4, true);
        else if (s == "flood100")
            run(form, "flood100", 100 << 20, 0, 1, true);
        else
            std::fprintf(stderr, "unknown scenario %s\n", s.c_str());
    }
    return 0;
}
