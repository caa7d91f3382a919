// The event thread's pacing rules, told the time by the test: no thread, no
// clock, no device.
#include "link/rx_pacer.h"

#include <gtest/gtest.h>

#include <optional>

using namespace veltris;
using namespace std::chrono_literals;
using Wait = RxPacer::Wait;

namespace {
// The hold limit given to each pacer here; the last rows of the hand-off test sit one byte below
// it and exactly on it.
constexpr size_t kHoldMax = 256 * 1024;
// A moment well past the clock's start, so that "no hand-off yet" is long ago.
const RxPacer::TimePoint T0 = RxPacer::TimePoint{} + std::chrono::hours(1);

// The last hand-off at T0, with what it carried and whether the handler left
// bytes unread; or none at all.
struct History {
    // When false, pacerAfter never calls HandedOff, so the two fields below have no effect.
    bool handedOff = true;
    // Ten bytes count as a trickle: the cases below put the edge of a burst between 1023 and 1024.
    size_t heldAtHandoff = 10;
    bool leftUnread = false;
};

RxPacer pacerAfter(const History& h)
{
    RxPacer pacer(kHoldMax);
    if (h.handedOff)
        pacer.HandedOff(T0, h.heldAtHandoff, h.leftUnread);
    return pacer;
}
} // namespace

TEST(RxPacer, WhatTheThreadWaitsForBeforeAHandOff)
{
    struct Case {
        const char* what;
        History history;
        RxPacer::Clock::duration now; // after T0
        size_t held;
        // The rows fix an order of precedence: unread bytes after a hand-off mean back off, even
        // with nothing held; then held bytes are offered; then a burst or a finished frame means
        // wait for the device; what remains is rest. The frame is 20 ms from the last hand-off, so
        // 5 ms in still rests and 20 ms does not.
        Wait expected;
    } cases[] = {
        {"first ever: waits for the device", {.handedOff = false}, 0ms, 0, Wait::ForDevice},
        {"after a trickle, within the frame: rests", {}, 5ms, 0, Wait::Rest},
        {"after a trickle, at the frame's end: waits for the device", {}, 20ms, 0, Wait::ForDevice},
        {"after a trickle, past the frame", {}, 50ms, 0, Wait::ForDevice},
        {"just under a burst still rests", {.heldAtHandoff = 1023}, 1ms, 0, Wait::Rest},
        {"after a burst: reads on at once", {.heldAtHandoff = 1024}, 1ms, 0, Wait::ForDevice},
        {"bytes the handler left are offered at once", {}, 1ms, 5, Wait::OfferHeld},
        {"a handler that took nothing: backs off", {.leftUnread = true}, 1ms, 5, Wait::BackOff},
        {"backs off even after a burst", {.heldAtHandoff = 5000, .leftUnread = true}, 1ms, 0, Wait::BackOff},
    };
    for (const Case& c : cases) {
        const RxPacer pacer = pacerAfter(c.history);
        EXPECT_EQ(pacer.Next(T0 + c.now, c.held), c.expected) << c.what;
    }
}

TEST(RxPacer, WhenTheHandOffIsDue)
{
    struct Case {
        const char* what;
        History history;
        RxPacer::Clock::duration waitBegan; // after T0
        bool rested;
        // Without a rest, the expected time is the later of waitBegan + 2 ms and the frame's end
        // at 20 ms: a wait begun at 5 gives max(7, 20) = 20, one begun at 19 gives max(21, 20) =
        // 21.
        RxPacer::Clock::duration due;       // after T0
    } cases[] = {
        {"first ever: gathers 2 ms", {.handedOff = false}, 0ms, false, 2ms},
        {"long after the last: gathers 2 ms", {}, 100ms, false, 102ms},
        {"within a frame of the last: not before the frame's end", {}, 5ms, false, 20ms},
        {"the frame's end is near: still gathers 2 ms", {}, 19ms, false, 21ms},
        {"after a rest: due at the frame's end, which has come", {}, 3ms, true, 20ms},
        {"after a burst, within the frame: one hand-off per frame all the same",
         {.heldAtHandoff = 4096}, 1ms, false, 20ms},
    };
    for (const Case& c : cases) {
        RxPacer pacer = pacerAfter(c.history);
        pacer.Begin(T0 + c.waitBegan, c.rested);
        EXPECT_EQ(pacer.Due(), T0 + c.due) << c.what;
    }
}

TEST(RxPacer, HandsOffWhenDueOrWhenTheHoldIsFull)
{
    RxPacer pacer = pacerAfter({.handedOff = false});
    // With no earlier hand-off there is no frame to respect, so this wait falls due at T0 + 2 ms.
    pacer.Begin(T0, false);
    struct Case {
        RxPacer::Clock::duration now;
        size_t held;
        bool handOff;
    } cases[] = {
        {0ms, 1, false},          {1ms, 1023, false},
        {2ms, 1, true},           {5ms, 0, true},
        {1ms, kHoldMax - 1, false}, {1ms, kHoldMax, true},
    };
    // One pacer answers all rows, and the times step back from 5 ms to 1 ms, so an answer must not
    // depend on the ones before it.
    for (const Case& c : cases)
        EXPECT_EQ(pacer.HandOffNow(T0 + c.now, c.held), c.handOff)
            << "at " << std::chrono::duration_cast<std::chrono::microseconds>(c.now).count() << " us with "
            << c.held << " held";
}

TEST(RxPacer, ATrickleWaitsInTheDeviceABurstIsTakenAsItComes)
{
    const RxPacer pacer(kHoldMax);
    EXPECT_FALSE(pacer.ReadOn(0));
    EXPECT_FALSE(pacer.ReadOn(RxPacer::kBurst - 1));
    EXPECT_TRUE(pacer.ReadOn(RxPacer::kBurst));
}

TEST(RxPacer, ABackOffIsSleptOnceThenHeldBytesAreOffered)
{
    RxPacer pacer = pacerAfter({.leftUnread = true});
    ASSERT_EQ(pacer.Next(T0 + 1ms, 5), Wait::BackOff);
    pacer.BackedOff();
    // The same five bytes that caused the back-off are now offered, since BackedOff has ended it.
    // With none held, 21 ms is past the frame, so the next line expects a wait for the device and
    // not a rest.
    EXPECT_EQ(pacer.Next(T0 + 21ms, 5), Wait::OfferHeld);
    EXPECT_EQ(pacer.Next(T0 + 21ms, 0), Wait::ForDevice);
    // A handler that takes something ends the back-off too.
    pacer.HandedOff(T0 + 30ms, 5, false);
    // Only 1 ms into the new frame, yet held bytes go before the rest.
    EXPECT_EQ(pacer.Next(T0 + 31ms, 5), Wait::OfferHeld);
}
