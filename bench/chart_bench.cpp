// chart-bench: the weight-over-time chart through a simulated day at 20
// readings a second. The scale's lines (one every 50 ms of simulated time,
// the load changing every few minutes, a weighing each time it settles) go
// through the program's own reading path (WeighingList, with the arrival
// times a real line would carry) into the readings kept for the chart; the
// chart is the Weighings window's own widget, drawn at its size in the
// window. Measured: how the memory kept for the chart and the resident size
// grow over the day, what feeding a day of lines costs, and the time of a
// frame of each span at the end of the day (and at every quarter).
//
// Runs with QT_QPA_PLATFORM=offscreen (set here when unset): the frame is
// drawn by Qt's raster engine, as it is for an X11 window.
#include "scale/reading_series.h"
#include "scale/weighings.h"
#include "test_support.h"
#include "ui/weight_chart.h"

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace veltris;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct FrameTimes {
    double median = 0, p99 = 0, worst = 0;
};

FrameTimes frames(TWeightChart& chart, int count)
{
    QImage image(chart.size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        chart.render(&image);
        times.push_back(ms(Clock::now() - t0));
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[std::min(times.size() - 1, times.size() * 99 / 100)], times.back()};
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int hours = argc > 1 ? std::max(1, std::atoi(argv[1])) : 24;

    WeighingList list;
    TWeightChart chart(list);
    chart.resize(740, 320); // as in the Weighings window at its opening size
    chart.show();

    const long rss0 = static_cast<long>(testing_support::ResidentBytes());
    std::mt19937 rng(42);
    std::normal_distribution<double> noise(0, 0.002);
    const auto dayStart = WallClock::now() - std::chrono::hours(hours);
    const int64_t perSecond = 20;
    const int64_t seconds = int64_t{hours} * 3600;
    double load = 0, target = 1.0;
    Clock::duration feeding{};
    std::printf("chart-bench: %d h at %lld readings a second (%lld lines)\n", hours, static_cast<long long>(perSecond),
                static_cast<long long>(seconds * perSecond));
    std::printf("%8s %12s %14s %10s %10s %10s %10s\n", "hour", "readings", "chart memory", "rss +MB", "1 min ms",
                "1 h ms", "day ms");
    std::string chunk;
    for (int64_t s = 0; s < seconds; ++s) {
        // A new load every 3 minutes; it settles within a few seconds.
        if (s % 180 == 0)
            target = std::uniform_real_distribution<double>(0.2, 5.0)(rng);
        chunk.clear();
        std::vector<ArrivalMark> marks;
        for (int64_t k = 0; k < perSecond; ++k) {
            load += (target - load) * 0.08;
            const bool stable = std::fabs(target - load) < 0.0005;
            const double shown = stable ? target : load + noise(rng);
            char line[48];
            std::snprintf(line, sizeof line, "%s,GS,%+010.4f kg\r\n", stable ? "ST" : "US", shown);
            marks.push_back({chunk.size(), dayStart + std::chrono::milliseconds((s * perSecond + k) * 1000 / perSecond)});
            chunk += line;
        }
        const auto t0 = Clock::now();
        list.Received(chunk, marks, 1);
        feeding += Clock::now() - t0;
        if ((s + 1) % (seconds / 4) == 0) {
            const ReadingSeries* series = list.Series("kg");
            const long rss = static_cast<long>(testing_support::ResidentBytes());
            chart.SetSpan(TWeightChart::Span::LastMinute);
            const FrameTimes minute = frames(chart, 100);
            chart.SetSpan(TWeightChart::Span::LastHour);
            const FrameTimes hour = frames(chart, 100);
            chart.SetSpan(TWeightChart::Span::Session);
            const FrameTimes day = frames(chart, 100);
            std::printf("%8.1f %12zu %11.2f MB %10.1f %10.2f %10.2f %10.2f\n", (s + 1) / 3600.0, series->Count(),
                        series->MemoryBytes() / 1048576.0, (rss - rss0) / 1048576.0, minute.median, hour.median,
                        day.median);
        }
    }
    std::printf("\nfeeding the lines: %.1f s in all, %.2f us a line (reading, weighing rule, chart)\n",
                ms(feeding) / 1000, ms(feeding) * 1000 / static_cast<double>(seconds * perSecond));
    std::printf("weighings in the table: %zu (marked on the chart)\n", list.Items().size());
    for (auto [name, span] : {std::pair{"last minute", TWeightChart::Span::LastMinute},
                              std::pair{"last 5 minutes", TWeightChart::Span::LastFiveMinutes},
                              std::pair{"last hour", TWeightChart::Span::LastHour},
                              std::pair{"whole session", TWeightChart::Span::Session}}) {
        chart.SetSpan(span);
        const FrameTimes f = frames(chart, 300);
        std::printf("frame, %-14s median %6.2f ms  p99 %6.2f ms  worst %6.2f ms\n", name, f.median, f.p99, f.worst);
    }
    return 0;
}
