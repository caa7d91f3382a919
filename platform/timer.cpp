#include "timer.h"

namespace veltris {

TTimer::TTimer(uint32_t interval) : interval_(interval)
{
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        if (onTimer_)
            onTimer_();
    });
}

void TTimer::update()
{
    timer_.stop();
    if (enabled_ && interval_ != 0 && onTimer_) {
        timer_.setInterval(static_cast<int>(std::min<uint32_t>(interval_, INT32_MAX)));
        timer_.start();
    }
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
    update();
}

} // namespace veltris
