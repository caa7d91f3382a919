// A timer whose events arrive on the user-interface thread. It runs while it is
// enabled, has a handler and an interval other than 0. Setting the interval it
// already has changes nothing (a running countdown goes on); any other value
// stops it and, unless 0, starts a fresh countdown.
#pragma once

#include <QTimer>

#include <cstdint>
#include <functional>

namespace veltris {

class TTimer {
public:
    explicit TTimer(uint32_t interval = 1000);

    uint32_t Interval() const { return interval_; }
    void SetInterval(uint32_t ms);
    void SetEnabled(bool on);
    void SetOnTimer(std::function<void()> handler);
    // A fresh countdown of the interval (enabling the timer), whether or not
    // one was under way; Stop disables it.
    void Restart();
    void Stop() { SetEnabled(false); }
    // One event per countdown: the timer disables itself as it fires.
    void SetSingleShot(bool once) { singleShot_ = once; }
    bool IsRunning() const { return timer_.isActive(); }
    // Milliseconds left until the next event, or -1 when not running.
    int RemainingTime() const;

    // Tests: every timer runs `scale` times its interval (0.1: ten times as
    // fast), keeping their order and ratios. 1 in the program.
    static void SetTimeScale(double scale);
    static double TimeScale();

private:
    void update();
    QTimer timer_;
    uint32_t interval_;
    bool enabled_ = true;
    bool singleShot_ = false;
    std::function<void()> onTimer_;
};

} // namespace veltris
