/*
 * Runs a QTimer on intervals multiplied by one shared scale; setters that change something go
 * through update(), which restarts the full countdown.
 */
#include "platform/timer.h"

#include <algorithm>

namespace veltris {

namespace {
double gTimeScale = 1.0;
} // namespace

void TTimer::SetTimeScale(double scale) { gTimeScale = scale > 0 ? scale : 1.0; }
double TTimer::TimeScale() { return gTimeScale; }

int TTimer::RemainingTime() const
{
    const int left = timer_.remainingTime();
    // Back to unscaled time: at scale 0.5, 50 ms left reads as 100.
    return left < 0 ? left : static_cast<int>(left / gTimeScale);
}

TTimer::TTimer(uint32_t interval) : interval_(interval)
{
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        if (singleShot_) {
            // Cleared before the handler runs, so that SetEnabled(true) inside it counts as a
            // change and restarts the timer.
            enabled_ = false;
            timer_.stop();
        }
        if (onTimer_)
            onTimer_();
    });
}

void TTimer::update()
{
    timer_.stop();
    if (enabled_ && interval_ != 0 && onTimer_) {
        const double scaled = std::min<double>(interval_, INT32_MAX) * gTimeScale;
        // 1 ms at scale 0.1 would truncate to 0, so it is raised to 1.
        timer_.setInterval(std::max(1, static_cast<int>(scaled)));
        timer_.start();
    }
}

void TTimer::Restart()
{
    enabled_ = true;
    update();
}

void TTimer::SetInterval(uint32_t ms)
{
    if (ms == interval_)
        return;
    interval_ = ms;
    update();
}

void TTimer::SetEnabled(bool on)
{
    if (on == enabled_)
        return;
    enabled_ = on;
    update();
}

void TTimer::SetOnTimer(std::function<void()> handler)
{
    onTimer_ = std::move(handler);
    // An empty handler leaves the timer stopped, with enabled_ unchanged.
    update();
}

} // namespace veltris
