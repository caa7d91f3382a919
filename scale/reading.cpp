#include "scale/reading.h"

#include <array>

namespace veltris {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void skipSpaces(std::string_view& s)
{
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
}

std::string_view trimmed(std::string_view s)
{
    skipSpaces(s);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

// Compared a character at a time: the words compared are two or three
// letters, and every line of a flood is compared with several of them.
bool startsWith(std::string_view s, std::string_view prefix)
{
    if (s.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (s[i] != prefix[i])
            return false;
    return true;
}

// The units the families send, in any case, as they are written out.
const char* unitOf(std::string_view word)
{
    static constexpr std::array<std::pair<std::string_view, const char*>, 12> kUnits = {{
        {"g", "g"}, {"kg", "kg"}, {"mg", "mg"}, {"t", "t"}, {"ct", "ct"}, {"oz", "oz"}, {"ozt", "ozt"},
        {"lb", "lb"}, {"lbs", "lb"}, {"dwt", "dwt"}, {"gn", "gn"}, {"tl", "tl"},
    }};
    if (word.empty() || word.size() > 3)
        return nullptr;
    for (const auto& [name, unit] : kUnits) {
        if (name.size() != word.size())
            continue;
        size_t i = 0;
        while (i < word.size() && lower(word[i]) == name[i])
            ++i;
        if (i == word.size())
            return unit;
    }
    return nullptr;
}

// The value and unit that end every family's line: a sign (spaces may part it
// from the digits), digits with at most one decimal point or comma, the
// unit; with `markAllowed`, a "?" before or after the unit says unstable.
// The whole of `s` must be read.
bool readValueAndUnit(std::string_view s, Reading& r, bool markAllowed)
{
    bool marked = false;
    auto mark = [&] {
        skipSpaces(s);
        if (markAllowed && !s.empty() && s.front() == '?') {
            marked = true;
            s.remove_prefix(1);
            skipSpaces(s);
        }
    };
    skipSpaces(s);
    std::string weight;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        weight += s.front();
        s.remove_prefix(1);
        skipSpaces(s);
    }
    size_t digits = 0;
    bool leading = true;
    while (!s.empty() && isDigit(s.front())) {
        // Zero padding goes; the units' own zero stays.
        if (!(leading && s.front() == '0'))
            leading = false, weight += s.front();
        ++digits;
        s.remove_prefix(1);
    }
    if (digits == 0)
        return false;
    if (leading)
        weight += '0';
    if (!s.empty() && (s.front() == '.' || s.front() == ',')) {
        s.remove_prefix(1);
        weight += '.';
        size_t decimals = 0;
        while (!s.empty() && isDigit(s.front())) {
            weight += s.front();
            ++decimals;
            s.remove_prefix(1);
        }
        if (decimals == 0)
            return false;
    }
    mark();
    size_t letters = 0;
    while (letters < s.size() && isLetter(s[letters]))
        ++letters;
    const char* unit = unitOf(s.substr(0, letters));
    if (!unit)
        return false;
    s.remove_prefix(letters);
    if (!marked)
        mark();
    skipSpaces(s);
    if (!s.empty())
        return false;
    r.weight = std::move(weight);
    r.unit = unit;
    r.stable = !marked;
    return true;
}

std::optional<Reading> valueLine(std::string_view s, bool stable, WeightMode mode, bool markAllowed)
{
    Reading r;
    if (!readValueAndUnit(s, r, markAllowed))
        return std::nullopt;
    r.stable = r.stable && stable;
    r.mode = mode;
    return r;
}

// "ST,GS,+00012.50  g": the header's separators are commas or spaces.
std::optional<Reading> headerLine(std::string_view s)
{
    const bool stable = startsWith(s, "ST");
    if (!stable && !startsWith(s, "US"))
        return std::nullopt; // OL, overload, among them
    s.remove_prefix(2);
    auto separator = [&] {
        const size_t before = s.size();
        skipSpaces(s);
        if (!s.empty() && s.front() == ',')
            s.remove_prefix(1);
        skipSpaces(s);
        return s.size() < before;
    };
    if (!separator())
        return std::nullopt;
    WeightMode mode = WeightMode::Unsaid;
    for (auto [name, m] : {std::pair{"GS", WeightMode::Gross}, {"NT", WeightMode::Net}, {"TR", WeightMode::Tare}})
        if (startsWith(s, name)) {
            mode = m;
            s.remove_prefix(2);
            if (!separator())
                return std::nullopt;
            break;
        }
    return valueLine(s, stable, mode, false);
}

bool headed(std::string_view s)
{
    if (s.size() < 3 || !(startsWith(s, "ST") || startsWith(s, "US") || startsWith(s, "OL")))
        return false;
    return s[2] == ',' || isSpace(s[2]);
}

} // namespace

bool Reading::Zero() const
{
    for (char c : weight)
        if (isDigit(c) && c != '0')
            return false;
    return true;
}

const char* ModeName(WeightMode mode)
{
    switch (mode) {
    case WeightMode::Gross: return "gross";
    case WeightMode::Net: return "net";
    case WeightMode::Tare: return "tare";
    case WeightMode::Unsaid: break;
    }
    return "";
}

std::optional<Reading> ParseReading(std::string_view line)
{
    const std::string_view s = trimmed(line);
    if (s.empty())
        return std::nullopt;
    if (headed(s))
        return headerLine(s);
    const char first = s.front();
    if (s.size() >= 2 && isSpace(s[1]) && (first == 'S' || first == 'U')) {
        std::string_view rest = s.substr(1);
        skipSpaces(rest);
        if (first == 'S' && rest.size() >= 2 && (rest[0] == 'S' || rest[0] == 'D') && isSpace(rest[1]))
            return valueLine(rest.substr(1), rest[0] == 'S', WeightMode::Unsaid, false); // "S S", "S D"
        // "S +" or "S -" alone is over- or underload, "S I" busy: no digits
        // follow, so no reading. The simulator's "S +  12.345 kg" has them.
        return valueLine(rest, first == 'S', WeightMode::Unsaid, false);
    }
    if (first == 'N' || first == 'G' || first == 'T') {
        std::string_view rest = s.substr(1);
        if (!rest.empty() && (isSpace(rest[0]) || rest[0] == '+' || rest[0] == '-')) {
            const WeightMode mode = first == 'N' ? WeightMode::Net : first == 'G' ? WeightMode::Gross : WeightMode::Tare;
            return valueLine(rest, true, mode, true);
        }
        return std::nullopt;
    }
    return valueLine(s, true, WeightMode::Unsaid, true);
}

// ------------------------------------------------------------ lines

void LineAssembler::Feed(std::string_view bytes, const std::vector<ArrivalMark>& marks,
                         const std::function<void(const ReceivedLine&)>& line, WallClock::time_point fallback)
{
    size_t mark = 0;
    auto timeAt = [&](size_t at) {
        while (mark + 1 < marks.size() && marks[mark + 1].at <= at)
            ++mark;
        return marks.empty() ? fallback : marks[mark].time;
    };
    const char* p = bytes.data();
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        size_t end = i;
        while (end < n && p[end] != '\r' && p[end] != '\n')
            ++end;
        if (end < n && !started_ && end > i) {
            // A whole line in these bytes: handed on as it lies.
            if (end - i <= kLongest)
                line(ReceivedLine{std::string_view(p + i, end - i), timeAt(i)});
            i = end + 1;
            continue;
        }
        if (end > i) {
            if (!started_) {
                started_ = true;
                partialTime_ = timeAt(i);
            }
            if (!tooLong_) {
                if (partial_.size() + (end - i) > kLongest) {
                    tooLong_ = true;
                    partial_.clear();
                } else {
                    partial_.append(p + i, end - i);
                }
            }
        }
        if (end == n)
            break;
        // A line end: the line, unless it was empty or too long.
        if (started_ && !tooLong_)
            line(ReceivedLine{partial_, partialTime_});
        Reset();
        i = end + 1;
    }
}

// ------------------------------------------------------------ weighings

bool WeighingRule::Weighs(const Reading& reading)
{
    if (!reading.stable) {
        last_.reset();
        return false;
    }
    const bool weighs = !reading.Zero() && (everyStable || !last_ || !(*last_ == reading));
    last_ = reading;
    return weighs;
}

bool WeighingFeed::Received(std::string_view bytes, const std::vector<ArrivalMark>& marks,
                            WallClock::time_point fallback)
{
    bool read = false;
    lines_.Feed(bytes, marks, [&](const ReceivedLine& line) {
        if (line.text != lastLine_) {
            std::optional<Reading> parsed = ParseReading(line.text);
            if (!parsed && lastReading_)
                earlierReading_ = std::move(lastReading_);
            lastLine_.assign(line.text);
            lastReading_ = std::move(parsed);
        }
        const std::optional<Reading>& r = lastReading_;
        if (!r)
            return;
        read = true;
        lastTime_ = line.time;
        if (OnEachReading)
            OnEachReading(*r, line.time);
        if (rule.Weighs(*r) && OnWeighing)
            OnWeighing(Weighing{line.time, *r, std::string(line.text), {}, Check::None});
    }, fallback);
    return read;
}

} // namespace veltris
