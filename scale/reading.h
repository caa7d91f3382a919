// What the scale says, read out of its lines: the reading one line carries
// (weight, unit, stable or not, gross/net/tare), the lines cut out of the
// received bytes with the time their first byte arrived, and the rule that
// makes weighings of readings. Pure units: no clock, no device, no window;
// tested by tables of real lines.
//
// The families of scale output known, each recognised from the line itself
// (the names are those of Family, and of the simulator's --format):
// - header: a two-letter header, ST stable, US unstable, OL overload; an
//   optional two-digit address before it; then GS gross, NT net, TR tare, a
//   comparator result (OK, HI, LO, --) or neither; then the signed,
//   padded value, the unit after spaces, glued to the value or after a
//   comma ("ST,GS,+00012.50  g", "ST,OK,+0001.234 kg", "ST,GS,+0123.50kg",
//   "01ST,GS,    12.5,kg");
// - command: a command set's answer, "S S" stable, "S D" dynamic, "S I"
//   busy, "S +" / "S -" over- and underload; then the value and unit;
// - echo: the command echoed (S, SI, SU, SUI), a mark (space stable, "?"
//   unstable, "^" over, "v" under), the value and unit
//   ("SI ?       18.5 kg "); the acknowledgements ("S A", "Z D", ES) are
//   no reading;
// - answer: the answer to the program's own read, 14 characters: sign or
//   space, space, the value right-aligned in 8, space, a 2-character unit,
//   space ("+   12.345 kg "); stable, for it says what the scale shows now;
// - mark: a value and unit, "?" for unstable before or after the unit;
// - suffix: a value and unit, then "?" for unstable and G, N or T, or a
//   time ("   0.365 kg   ?G", "  12.50 kg 12:30:05"); a TOTAL line is no
//   reading (a total is no weighing);
// - case: a value and unit, then GR or NT, in capitals when stable and in
//   small letters while the weight moves ("  12.50 kg gr");
// - prefix: a 6-character ID code, N, G, T or PT (net, gross, tare, preset
//   tare), before the value, the sign apart ("N     +     12.50 g"); other
//   codes (Stat ...) are no reading;
// - lf: a frame led by LF: status (space, Z centre of zero; O/U over and
//   under, E/T errors are no reading), range, G/N/T (small letters for
//   high resolution), M for motion or a space, a reserved character, the
//   value in 10 characters, the unit; ended by CR;
// - status: a frame of STX, three status bytes, six weight digits without
//   a point, six tare digits, CR and an optional checksum: see
//   ParseStatusFrame;
// - bare: a signed value with a unit and no flag (a scale that prints on a
//   key): stable; with the unit glued to it and CR alone ("   186.65g ");
// - sim: the simulator's own, "S" stable or "U" unstable, the sign, the
//   value and the unit ("S +   12.345 kg").
// Anything else is no reading: overload, busy and error lines, a value
// without a unit, an unknown unit, a line with words about it. A line is
// never read as a number it does not plainly say, and every digit the scale
// sent is kept ("0.3746" stays "0.3746"; only zero padding goes).
#pragma once

#include "link/arrival.h"
#include "scale/check_weighing.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltris {

class UserFormats;

enum class WeightMode { Unsaid, Gross, Net, Tare };

// Which family of scale output a reading came in (see above); Pattern: a
// line of the user's formats file (Reading::patternLine).
enum class Family : unsigned char {
    None, Sim, Header, Command, Echo, Answer, Mark, Suffix, Case, Prefix, Lf, Status, Bare, Pattern
};

// A comparator's result, kept with the reading: OK, HI, LO, or "--" (none
// made yet).
enum class Check : unsigned char { Unsaid, Ok, High, Low, None };

struct Reading {
    // The value as sent with its sign ("+12.50", "-1.2", "12.5"): the
    // padding (leading zeros, the spaces between sign and digits) left out, a
    // decimal comma given as a point.
    std::string weight;
    std::string unit; // as the scale's families spell it: g, kg, lb, oz, ct, t, ...
    bool stable = false;
    WeightMode mode = WeightMode::Unsaid;
    Check check = Check::Unsaid;
    Family family = Family::None;
    int patternLine = 0; // for Family::Pattern: the line of the formats file

    bool Zero() const;
    bool operator==(const Reading&) const = default;
};

// The reading `line` carries (without its line end), or none.
std::optional<Reading> ParseReading(std::string_view line);

// Whether `text` is, whole, a plain value (a sign, spaces after it allowed,
// digits, at most one decimal point or comma): then `weight` is it as a
// Reading keeps it (zero padding left out, a point for the comma).
bool PlainValue(std::string_view text, std::string& weight);
// The unit as the families spell it ("KG" and "kg" are "kg", "lbs" is
// "lb"), or nullptr for a word that is no unit known.
const char* KnownUnit(std::string_view word);
// Whether `unit` is one of the known units as a reading spells it ("kg").
bool IsKnownUnit(std::string_view unit);

// "gross", "net", "tare" or "" for a line that does not say.
const char* ModeName(WeightMode mode);
// "OK", "HI", "LO", "--" or "".
const char* CheckName(Check check);
// The family's short name ("header", "status", ...; "pattern" for the
// formats file's), as the simulator's --format names it, and a few words
// for the user ("a two-letter header (ST,GS,...)").
const char* FamilyName(Family family);
const char* FamilyWords(Family family);
// Every family, in the order the simulator's help gives them.
std::vector<Family> BuiltInFamilies();

// The checksum of a status-byte frame: the 2's complement of the 7-bit sum
// of its bytes from STX to CR, `frame` being STX and what follows up to the
// CR (the CR counted, not given).
unsigned char FrameChecksum(std::string_view frame);

struct ReceivedLine {
    std::string_view text; // without its line end; valid during the call
    WallClock::time_point time; // when its first byte arrived
};

// Cuts received bytes into lines: CR, LF and CR LF each end one, empty lines
// are passed over, a line may come over many receive events and keeps the
// time of its first byte. A line longer than kLongest cannot be a reading:
// it is passed over, so that memory stays bounded whatever arrives.
//
// STX (byte 2) starts a frame of its own, whatever came before it on the
// line: the frame is STX and what follows up to its CR, handed on at the
// CR. A frame may be followed by its checksum byte (FrameChecksum), which
// may be any byte, a CR, LF or STX among them: the byte after a frame's CR
// that is its checksum belongs to the frame and starts no line of its own.
// Once a frame came with its checksum, the frames after it are handed on
// with theirs (STX ... CR and the byte after it, which the parser checks);
// until then each is handed at its CR, and a byte after it that is its
// checksum is taken and passed over. A stream of frames without checksums
// never has a next frame's STX taken for a checksum after the first frame
// showed there is none.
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
        endLine();
        checksums_ = Checksums::Unknown;
        afterFrame_ = false;
    }

private:
    enum class Checksums : unsigned char { Unknown, Sent, NotSent };
    void endLine()
    {
        partial_.clear();
        started_ = false;
        tooLong_ = false;
        frame_ = false;
    }

    std::string partial_;
    WallClock::time_point partialTime_;
    bool started_ = false;
    bool tooLong_ = false; // the current line went past kLongest
    bool frame_ = false;   // the current line is a frame, begun by STX
    // A frame was handed on at its CR: the next byte may be its checksum.
    bool afterFrame_ = false;
    unsigned char expectedChecksum_ = 0;
    Checksums checksums_ = Checksums::Unknown;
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
    Verdict check = Verdict::None; // ours, against the limits of its unit, when it has them
};

// The received bytes, read as they come: each reading the lines carry, and
// the weighings the rule makes of them.
class WeighingFeed {
public:
    // The last lines with no reading in them kept (for trying a pattern).
    static constexpr size_t kUnreadKept = 50;

    WeighingRule rule;
    std::function<void(Weighing&&)> OnWeighing;
    // The user's patterns, tried before the built-in families (none: none),
    // from the next line on, a line the scale repeats among them.
    void UseFormats(std::shared_ptr<const UserFormats> formats)
    {
        formats_ = std::move(formats);
        lastLine_.clear();
    }
    const std::shared_ptr<const UserFormats>& Formats() const { return formats_; }

    // Each line that carries a reading, a line the scale repeats each time.
    std::function<void(const Reading&, WallClock::time_point)> OnEachReading;

    // Returns whether the bytes held a reading: the last one is then
    // LastReading(), its line's time LastTime().
    bool Received(std::string_view bytes, const std::vector<ArrivalMark>& marks,
                  WallClock::time_point fallback = {});
    const std::optional<Reading>& LastReading() const { return lastReading_ ? lastReading_ : earlierReading_; }
    WallClock::time_point LastTime() const { return lastTime_; }
    // How many lines came that carry no reading, and the last of them.
    size_t UnreadCount() const { return unreadCount_; }
    const std::deque<std::string>& UnreadLines() const { return unreadLines_; }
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
    size_t unreadCount_ = 0;
    std::deque<std::string> unreadLines_;
    std::shared_ptr<const UserFormats> formats_;
};

} // namespace veltris
