// What the scale says, read out of its lines: the reading one line carries
// (weight, unit, stable or not, gross/net/tare), the lines cut out of the
// received bytes with the time their first byte arrived, and the rule that
// makes weighings of readings. Pure units: no clock, no device, no window;
// tested by tables of real lines.
//
// The families of scale output known, each recognised from the line itself:
// - a two-letter header: ST stable, US unstable, OL overload; then GS gross,
//   NT net or TR tare; then the signed, zero-padded value and the unit
//   ("ST,GS,+00012.50  g");
// - a command-set answer: "S S" stable, "S D" dynamic (unstable), "S I"
//   busy, "S +" / "S -" over- and underload; then the value and unit;
// - a value and unit, a trailing "?" for unstable ("  12.50 g ?");
// - N, G or T (net, gross, tare) before the value, the sign apart from the
//   digits ("N     +     12.50 g");
// - a bare signed value with a unit and no flag (a scale that prints on a
//   key): stable;
// - the simulator's own: "S" stable or "U" unstable, the sign, the value and
//   the unit ("S +   12.345 kg").
// Anything else is no reading: overload, busy and error lines, a value
// without a unit, an unknown unit, a line with words about it. A line is
// never read as a number it does not plainly say.
#pragma once

#include "link/arrival.h"
#include "scale/check_weighing.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltris {

enum class WeightMode { Unsaid, Gross, Net, Tare };

struct Reading {
    // The value as sent with its sign ("+12.50", "-1.2", "12.5"): the
    // padding (leading zeros, the spaces between sign and digits) left out, a
    // decimal comma given as a point.
    std::string weight;
    std::string unit; // as the scale's families spell it: g, kg, lb, oz, ct, t, ...
    bool stable = false;
    WeightMode mode = WeightMode::Unsaid;

    bool Zero() const;
    bool operator==(const Reading&) const = default;
};

// The reading `line` carries (without its line end), or none.
std::optional<Reading> ParseReading(std::string_view line);

// "gross", "net", "tare" or "" for a line that does not say.
const char* ModeName(WeightMode mode);

struct ReceivedLine {
    std::string_view text; // without its line end; valid during the call
    WallClock::time_point time; // when its first byte arrived
};

// Cuts received bytes into lines: CR, LF and CR LF each end one, empty lines
// are passed over, a line may come over many receive events and keeps the
// time of its first byte. A line longer than kLongest cannot be a reading:
// it is passed over, so that memory stays bounded whatever arrives.
class LineAssembler {
public:
    static constexpr size_t kLongest = 256;

    // Hands each complete line to `line` (a line that came whole in
    // `bytes` is not copied). `marks` is sorted by `at` and its
    // first mark is at 0; with no marks every line is given `fallback`.
    void Feed(std::string_view bytes, const std::vector<ArrivalMark>& marks,
              const std::function<void(const ReceivedLine&)>& line,
              WallClock::time_point fallback = {});
    // Forgets a part line (the channel was closed or another opened).
    void Reset()
    {
        partial_.clear();
        started_ = false;
        tooLong_ = false;
    }

private:
    std::string partial_;
    WallClock::time_point partialTime_;
    bool started_ = false;
    bool tooLong_ = false; // the current line went past kLongest
};

// Which stable readings are weighings. A weighing is a stable, non-zero
// reading, made once however often the scale repeats it; the next one is
// the next stable reading after the weight changed (an unstable reading, or
// another value, zero among them, in between). With `everyStable` each
// stable non-zero reading is one.
class WeighingRule {
public:
    bool everyStable = false;
    // Whether `reading` makes a weighing.
    bool Weighs(const Reading& reading);
    void Reset() { last_.reset(); }

private:
    // The last stable reading, while nothing unstable came after it.
    std::optional<Reading> last_;
};

struct Weighing {
    WallClock::time_point time; // when the first byte of its line arrived
    Reading reading;
    std::string line; // as received, without its line end
    std::string id; // the sample's ID, "" for none
    Check check = Check::None; // against the limits of its unit, when it has them
};

// The received bytes, read as they come: each reading the lines carry, and
// the weighings the rule makes of them.
class WeighingFeed {
public:
    WeighingRule rule;
    std::function<void(Weighing&&)> OnWeighing;
    // Each line that carries a reading, a line the scale repeats each time.
    std::function<void(const Reading&, WallClock::time_point)> OnEachReading;

    // Returns whether the bytes held a reading: the last one is then
    // LastReading(), its line's time LastTime().
    bool Received(std::string_view bytes, const std::vector<ArrivalMark>& marks,
                  WallClock::time_point fallback = {});
    const std::optional<Reading>& LastReading() const { return lastReading_ ? lastReading_ : earlierReading_; }
    WallClock::time_point LastTime() const { return lastTime_; }
    // The line under way forgotten (another channel, or the same one again).
    void Reset()
    {
        lines_.Reset();
        lastLine_.clear();
        if (lastReading_)
            earlierReading_ = std::move(lastReading_);
        lastReading_.reset();
    }

private:
    LineAssembler lines_;
    // The last line read and its reading: a scale that repeats its line
    // is read once.
    std::string lastLine_;
    std::optional<Reading> lastReading_;
    // The last reading, while the last line read carries none.
    std::optional<Reading> earlierReading_;
    WallClock::time_point lastTime_;
};

} // namespace veltris
