// When the event thread hands received bytes to the user-interface thread.
// A pure unit: it is told the time and what is held, and answers; it reads no
// clock and touches no device, so its rules are tested without either.
//
// The rules:
// - A hand-off carries what has arrived within kGather of the moment the
//   thread began to wait for it (a scale's line comes whole).
// - While bytes stream in, at most one hand-off goes per kFrame: each
//   hand-off is a frame of the view, and fifty frames a second keep every
//   byte on the screen within some 25 ms at a fraction of the wake-ups of
//   one per line. After a trickle the thread rests until a frame has passed
//   since the last hand-off (what came meanwhile waits in the device and
//   then goes at once).
// - While nobody watches the bytes come (the windows that show them are
//   minimised or hidden), a hand-off goes once per kUnwatchedFrame at most:
//   the user-interface thread wakes four times a second instead of fifty.
//   The device is still read once per kFrame, so that a fast line never
//   fills its buffer meanwhile.
// - From kBurst held bytes on, the thread takes bytes as they arrive, and
//   after a hand-off of a burst it reads on at once, so that the device's
//   buffer never fills while the thread sleeps; a full hold (holdMax) goes
//   at once.
// - Bytes the handler left of what was held are offered again at once; when
//   the handler took nothing of what waits, the thread backs off for
//   kBackOff instead of waking at once for the same bytes again.
#pragma once

#include <chrono>
#include <cstddef>

namespace veltris {

class RxPacer {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;
    static constexpr auto kGather = std::chrono::milliseconds(2);
    static constexpr auto kFrame = std::chrono::milliseconds(20);
    static constexpr auto kUnwatchedFrame = std::chrono::milliseconds(250);
    static constexpr auto kBackOff = std::chrono::milliseconds(20);
    static constexpr size_t kBurst = 1024;

    explicit RxPacer(size_t holdMax) : holdMax_(holdMax) {}

    // What the thread does before it gathers the next hand-off.
    enum class Wait {
        BackOff,     // sleep kBackOff (only a stop wakes it), then offer what is held
        OfferHeld,   // offer the held bytes again at once
        Rest,        // sleep until RestEnd() (only a stop wakes it), then wait for the device
        ForDevice,   // wait for the device as long as it takes
    };
    Wait Next(TimePoint now, size_t held) const;
    // The back-off has been slept.
    void BackedOff() { backOff_ = false; }
    TimePoint RestEnd() const { return lastHandoff_ + kFrame; }

    // Gathering a hand-off begins; `waitBegan` is when the thread began to
    // wait for it, `rested` whether it rested first (then what came during
    // the rest goes as soon as it is taken).
    void Begin(TimePoint waitBegan, bool rested);
    // Whether the bytes are watched as they come (from the next moment on).
    void SetWatched(bool watched) { watched_ = watched; }
    // The time the hand-off being gathered is due.
    TimePoint Due() const { return watched_ ? due_ : dueUnwatched_; }
    // How long the thread may sleep without reading the device.
    static constexpr Clock::duration kLongestBlindSleep = kFrame;
    // Whether the hand-off goes now, with `held` bytes held.
    bool HandOffNow(TimePoint now, size_t held) const { return held >= holdMax_ || now >= Due(); }
    // Whether bytes are taken as they arrive (a burst) rather than left in
    // the device until the hand-off is due (a trickle).
    bool ReadOn(size_t held) const { return held >= kBurst; }

    // A hand-off has returned at `now`; it was sent with `heldAtHandoff`
    // bytes held, and `leftUnread` says the handler took nothing while bytes
    // still wait.
    void HandedOff(TimePoint now, size_t heldAtHandoff, bool leftUnread);

private:
    size_t holdMax_;
    TimePoint lastHandoff_{};
    TimePoint due_{};
    TimePoint dueUnwatched_{};
    bool watched_ = true;
    bool lastWasBurst_ = false;
    bool backOff_ = false;
};

} // namespace veltris
