#include "scale/reading.h"

#include "scale/formats.h"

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

constexpr char kStx = '\x02';

// The value that ends every family's line: a sign (spaces may part it from
// the digits), digits with at most one decimal point or comma, zero padding
// left out. With `commaUnit` a comma not followed by a digit parts the
// value from its unit. Leaves `s` after the value.
bool readValue(std::string_view& s, std::string& weight, bool commaUnit)
{
    skipSpaces(s);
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
        if (commaUnit && s.front() == ',' && (s.size() < 2 || !isDigit(s[1]))) {
            s.remove_prefix(1);
            return true;
        }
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
        if (commaUnit && !s.empty() && s.front() == ',')
            s.remove_prefix(1);
    }
    return true;
}

// The value and unit of a line, with a "?" for unstable before or after the
// unit where `markAllowed`; `tail` is what follows (spaces left out).
bool readValueAndUnit(std::string_view s, Reading& r, bool markAllowed, std::string_view* tail = nullptr,
                      bool commaUnit = false)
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
    std::string weight;
    if (!readValue(s, weight, commaUnit))
        return false;
    mark();
    size_t letters = 0;
    while (letters < s.size() && isLetter(s[letters]))
        ++letters;
    const char* unit = unitOf(s.substr(0, letters));
    if (!unit)
        return false;
    s.remove_prefix(letters);
    if (!marked && (!tail || s.empty() || s.find_first_not_of(" \t?") == std::string_view::npos))
        mark();
    skipSpaces(s);
    if (tail)
        *tail = s;
    else if (!s.empty())
        return false;
    r.weight = std::move(weight);
    r.unit = unit;
    r.stable = !marked;
    return true;
}

std::optional<Reading> valueLine(std::string_view s, bool stable, WeightMode mode, bool markAllowed, Family family,
                                 bool commaUnit = false)
{
    Reading r;
    if (!readValueAndUnit(s, r, markAllowed, nullptr, commaUnit))
        return std::nullopt;
    r.stable = r.stable && stable;
    r.mode = mode;
    r.family = family;
    return r;
}

bool isTime(std::string_view s)
{
    // hh:mm or hh:mm:ss
    if (s.size() != 5 && s.size() != 8)
        return false;
    for (size_t i = 0; i < s.size(); ++i)
        if (i % 3 == 2 ? s[i] != ':' : !isDigit(s[i]))
            return false;
    return true;
}

// A value and unit with what may follow the unit: nothing, "?" (mark,
// bare), "?" and G/N/T or a time (suffix), GR/NT in either case (case).
std::optional<Reading> valueWithTail(std::string_view s)
{
    Reading r;
    std::string_view tail;
    if (!readValueAndUnit(s, r, true, &tail))
        return std::nullopt;
    if (tail.empty()) {
        r.family = r.stable ? Family::Bare : Family::Mark;
        return r;
    }
    auto modeOf = [](char c) {
        switch (c) {
        case 'G': return WeightMode::Gross;
        case 'N': return WeightMode::Net;
        case 'T': return WeightMode::Tare;
        }
        return WeightMode::Unsaid;
    };
    if (tail.size() == 2 && (tail == "GR" || tail == "NT" || tail == "gr" || tail == "nt")) {
        if (!r.stable)
            return std::nullopt; // "?" and a case that says stable: not plain
        r.stable = tail[0] == 'G' || tail[0] == 'N';
        r.mode = lower(tail[0]) == 'g' ? WeightMode::Gross : WeightMode::Net;
        r.family = Family::Case;
        return r;
    }
    if (!tail.empty() && tail.front() == '?') {
        if (!r.stable)
            return std::nullopt; // two marks
        r.stable = false;
        tail.remove_prefix(1);
        skipSpaces(tail);
    }
    if (tail.size() == 1 && modeOf(tail[0]) != WeightMode::Unsaid) {
        r.mode = modeOf(tail[0]);
        r.family = Family::Suffix;
        return r;
    }
    if (isTime(tail)) {
        r.family = Family::Suffix;
        return r;
    }
    return std::nullopt; // TOTAL (a total is no weighing), words, a count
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
    Check check = Check::Unsaid;
    for (auto [name, m] : {std::pair{"GS", WeightMode::Gross}, {"NT", WeightMode::Net}, {"TR", WeightMode::Tare}})
        if (startsWith(s, name)) {
            mode = m;
            s.remove_prefix(2);
            if (!separator())
                return std::nullopt;
            break;
        }
    if (mode == WeightMode::Unsaid)
        for (auto [name, c] : {std::pair{"OK", Check::Ok}, {"HI", Check::High}, {"LO", Check::Low}, {"--", Check::None}})
            if (startsWith(s, name)) {
                check = c;
                s.remove_prefix(2);
                if (!separator())
                    return std::nullopt;
                break;
            }
    auto r = valueLine(s, stable, mode, false, Family::Header, true);
    if (r)
        r->check = check;
    return r;
}

bool headed(std::string_view s)
{
    if (s.size() < 3 || !(startsWith(s, "ST") || startsWith(s, "US") || startsWith(s, "OL")))
        return false;
    return s[2] == ',' || isSpace(s[2]);
}

// "SI ?       18.5 kg ": the command, a space, the mark, the value and unit.
std::optional<Reading> echoLine(std::string_view s)
{
    for (std::string_view command : {std::string_view("SUI"), std::string_view("SI"), std::string_view("SU"),
                                     std::string_view("S")}) {
        if (s.size() < command.size() + 3 || !startsWith(s, command) || s[command.size()] != ' ')
            continue;
        const char mark = s[command.size() + 1];
        if (mark != ' ' && mark != '?' && mark != '^' && mark != 'v')
            return std::nullopt;
        if (mark == '^' || mark == 'v')
            return Reading{}; // over- or underload: said, but no reading
        auto r = valueLine(s.substr(command.size() + 2), mark == ' ', WeightMode::Unsaid, false, Family::Echo);
        return r ? r : Reading{};
    }
    return std::nullopt;
}

// The answer to a read: "+   12.345 kg " (14 characters without CR LF).
bool answerShaped(std::string_view s)
{
    return s.size() == 14 && (s[0] == '+' || s[0] == '-' || s[0] == ' ') && s[1] == ' ' && s[10] == ' ' &&
           s[13] == ' ' && (isLetter(s[11]) || s[11] == ' ') && isLetter(s[12]) && isDigit(s[9]);
}

// A frame led by LF, as the line between its LF and CR:
// status, range, G/N/T, motion, reserved, 10-character value, unit.
bool lfShaped(std::string_view s)
{
    if (s.size() < 16)
        return false;
    const char mode = lower(s[2]);
    return (mode == 'g' || mode == 'n' || mode == 't') && (s[3] == 'M' || s[3] == ' ') &&
           (s[0] == ' ' || s[0] == 'Z' || s[0] == 'O' || s[0] == 'U' || s[0] == 'E' || s[0] == 'T') &&
           (isDigit(s[1]) || s[1] == ' ');
}

std::optional<Reading> lfFrame(std::string_view s)
{
    if (s[0] != ' ' && s[0] != 'Z')
        return std::nullopt; // over, under, an error: its value is dashes or no weight
    const char mode = lower(s[2]);
    return valueLine(s.substr(5), s[3] != 'M',
                     mode == 'g' ? WeightMode::Gross : mode == 'n' ? WeightMode::Net : WeightMode::Tare, false,
                     Family::Lf);
}

// Six characters of digits, spaces before them allowed ("  1234").
bool frameDigits(std::string_view s)
{
    size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    if (i == s.size())
        return false;
    for (; i < s.size(); ++i)
        if (!isDigit(s[i]))
            return false;
    return true;
}

std::optional<Reading> statusFrame(std::string_view s)
{
    // STX, three status bytes, six weight and six tare digits; then, when
    // the frame came with its checksum, the CR and the checksum.
    if (s.size() != 16 && !(s.size() == 18 && s[16] == '\r'))
        return std::nullopt;
    if (s.size() == 18 &&
        (static_cast<unsigned char>(s[17]) & 0x7F) != FrameChecksum(s.substr(0, 16)))
        return std::nullopt; // damaged on the way
    const std::string_view digits = s.substr(4, 6);
    if (!frameDigits(digits) || !frameDigits(s.substr(10, 6)))
        return std::nullopt;
    // Bit 7 of each status byte may be the parity.
    const unsigned a = static_cast<unsigned char>(s[1]) & 0x7F;
    const unsigned b = static_cast<unsigned char>(s[2]) & 0x7F;
    if (b & 0x04)
        return std::nullopt; // over capacity
    const unsigned point = a & 0x07; // 0: x100, 1: x10, 2: none, 3..7: 1..5 decimals
    std::string all;
    for (char c : digits)
        all += c == ' ' ? '0' : c;
    const size_t decimals = point >= 3 ? point - 2 : 0;
    const size_t whole = all.size() - decimals;
    size_t first = 0;
    while (first < whole && all[first] == '0')
        ++first;
    Reading r;
    if (b & 0x02)
        r.weight += '-';
    if (first == whole)
        r.weight += '0';
    else {
        r.weight.append(all, first, whole - first);
        if (point == 0)
            r.weight += "00";
        else if (point == 1)
            r.weight += '0';
    }
    if (decimals) {
        r.weight += '.';
        r.weight.append(all, whole, decimals);
    }
    r.unit = (b & 0x10) ? "kg" : "lb";
    r.stable = !(b & 0x08);
    r.mode = (b & 0x01) ? WeightMode::Net : WeightMode::Gross;
    r.family = Family::Status;
    return r;
}

} // namespace

bool PlainValue(std::string_view text, std::string& weight)
{
    std::string out;
    std::string_view s = trimmed(text);
    if (!readValue(s, out, false) || !s.empty())
        return false;
    weight = std::move(out);
    return true;
}

const char* KnownUnit(std::string_view word) { return unitOf(word); }

unsigned char FrameChecksum(std::string_view frame)
{
    unsigned sum = '\r';
    for (char c : frame)
        sum += static_cast<unsigned char>(c);
    return static_cast<unsigned char>((0x80 - (sum & 0x7F)) & 0x7F);
}

bool Reading::Zero() const
{
    for (char c : weight)
        if (isDigit(c) && c != '0')
            return false;
    return true;
}

bool IsKnownUnit(std::string_view unit)
{
    const char* known = unitOf(unit);
    return known && unit == known;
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

const char* CheckName(Check check)
{
    switch (check) {
    case Check::Ok: return "OK";
    case Check::High: return "HI";
    case Check::Low: return "LO";
    case Check::None: return "--";
    case Check::Unsaid: break;
    }
    return "";
}

namespace {
struct FamilyText {
    Family family;
    const char* name;
    const char* words;
};
constexpr FamilyText kFamilies[] = {
    {Family::Sim, "sim", "the simulator's own (S +   12.345 kg)"},
    {Family::Header, "header", "a two-letter header (ST,GS,+0012.345 kg)"},
    {Family::Command, "command", "a command set's answer (S S     12.345 kg)"},
    {Family::Echo, "echo", "a command echo with a mark (SI ?      12.345 kg)"},
    {Family::Answer, "answer", "the answer to a read (+   12.345 kg )"},
    {Family::Mark, "mark", "a value and unit, ? when unstable (12.345 kg ?)"},
    {Family::Suffix, "suffix", "a value and unit, then ?, G, N or T (12.345 kg ?G)"},
    {Family::Case, "case", "a value and unit, then GR or NT, small while moving (12.345 kg gr)"},
    {Family::Prefix, "prefix", "an ID code before the value (G     +     12.345 kg)"},
    {Family::Lf, "lf", "an LF-led status frame"},
    {Family::Status, "status", "a frame of status bytes (STX ... CR)"},
    {Family::Bare, "bare", "a value and its unit (+12.345 kg)"},
    {Family::Pattern, "pattern", "a pattern of the formats file"},
};
} // namespace

const char* FamilyName(Family family)
{
    for (const FamilyText& f : kFamilies)
        if (f.family == family)
            return f.name;
    return "";
}

const char* FamilyWords(Family family)
{
    for (const FamilyText& f : kFamilies)
        if (f.family == family)
            return f.words;
    return "";
}

std::vector<Family> BuiltInFamilies()
{
    std::vector<Family> out;
    for (const FamilyText& f : kFamilies)
        if (f.family != Family::Pattern)
            out.push_back(f.family);
    return out;
}

std::optional<Reading> ParseReading(std::string_view line)
{
    // The frames are read by position, before their padding goes.
    if (!line.empty() && line.front() == kStx)
        return statusFrame(line);
    if (lfShaped(line))
        return lfFrame(line);
    if (answerShaped(line)) {
        auto r = valueLine(line, true, WeightMode::Unsaid, false, Family::Answer);
        if (r)
            return r;
    }
    std::string_view s = trimmed(line);
    if (s.empty())
        return std::nullopt;
    // A two-digit address before the header.
    if (s.size() > 5 && isDigit(s[0]) && isDigit(s[1]) && headed(s.substr(2)))
        s.remove_prefix(2);
    if (headed(s))
        return headerLine(s);
    const char first = s.front();
    if (first == 'S') {
        if (auto echo = echoLine(s))
            return echo->family == Family::None ? std::nullopt : echo;
    }
    if (s.size() >= 2 && isSpace(s[1]) && (first == 'S' || first == 'U')) {
        std::string_view rest = s.substr(1);
        skipSpaces(rest);
        if (first == 'S' && rest.size() >= 2 && (rest[0] == 'S' || rest[0] == 'D') && isSpace(rest[1]))
            return valueLine(rest.substr(1), rest[0] == 'S', WeightMode::Unsaid, false, Family::Command);
        // "S +" or "S -" alone is over- or underload, "S I" busy: no digits
        // follow, so no reading. The simulator's "S +  12.345 kg" has them.
        return valueLine(rest, first == 'S', WeightMode::Unsaid, false, Family::Sim);
    }
    if (first == 'N' || first == 'G' || first == 'T' || (first == 'P' && s.size() > 2 && s[1] == 'T')) {
        std::string_view rest = s.substr(first == 'P' ? 2 : 1);
        if (!rest.empty() && (isSpace(rest[0]) || rest[0] == '+' || rest[0] == '-')) {
            const WeightMode mode = first == 'N' ? WeightMode::Net : first == 'G' ? WeightMode::Gross : WeightMode::Tare;
            return valueLine(rest, true, mode, true, Family::Prefix);
        }
        return std::nullopt;
    }
    return valueWithTail(s);
}

// ------------------------------------------------------------ lines

namespace {
// The bytes that end or begin a line: CR, LF, STX.
struct Stops {
    bool at[256] = {};
    constexpr Stops() { at[unsigned('\r')] = at[unsigned('\n')] = at[static_cast<unsigned char>(kStx)] = true; }
};
constexpr Stops kStops;
} // namespace

void LineAssembler::Feed(std::string_view bytes, const std::vector<ArrivalMark>& marks,
                         const std::function<void(const ReceivedLine&)>& line, WallClock::time_point fallback)
{
    size_t mark = 0;
    auto timeAt = [&](size_t at) {
        while (mark + 1 < marks.size() && marks[mark + 1].at <= at)
            ++mark;
        return marks.empty() ? fallback : marks[mark].time;
    };
    auto handPartial = [&] {
        if (started_ && !tooLong_)
            line(ReceivedLine{partial_, partialTime_});
        endLine();
    };
    const char* p = bytes.data();
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        if (afterFrame_) {
            // The byte after a frame's CR: its checksum, or the next line's.
            afterFrame_ = false;
            const unsigned char b = static_cast<unsigned char>(p[i]);
            const bool matches = (b & 0x7F) == expectedChecksum_;
            if (checksums_ == Checksums::Sent && (matches || p[i] != kStx)) {
                // The frame waited for it: handed on with it (the parser
                // tells a damaged one).
                partial_ += '\r';
                partial_ += p[i];
                handPartial();
                ++i;
                continue;
            }
            if (checksums_ == Checksums::Sent) {
                // An STX that is not the checksum: the scale sends none now.
                checksums_ = Checksums::NotSent;
                handPartial();
            } else if (matches && p[i] != kStx) {
                checksums_ = Checksums::Sent; // the frame went at its CR
                ++i;
                continue;
            } else {
                checksums_ = Checksums::NotSent;
            }
        }
        size_t end = i;
        while (end < n && !kStops.at[static_cast<unsigned char>(p[end])])
            ++end;
        if (end < n && !started_ && end > i && p[end] != kStx) {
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
        if (p[end] == kStx) {
            // A frame begins: what came before it on the line is a line.
            handPartial();
            started_ = true;
            frame_ = true;
            partialTime_ = timeAt(end);
            partial_ += kStx;
            i = end + 1;
            continue;
        }
        if (frame_ && p[end] == '\r' && !tooLong_) {
            expectedChecksum_ = FrameChecksum(partial_);
            afterFrame_ = true;
            i = end + 1;
            if (checksums_ == Checksums::Sent)
                continue; // handed on with its checksum
            handPartial();
            continue;
        }
        // A line end: the line, unless it was empty or too long.
        handPartial();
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
            std::optional<Reading> parsed;
            if (formats_ && !formats_->Empty())
                parsed = formats_->Parse(line.text);
            if (!parsed)
                parsed = ParseReading(line.text);
            if (!parsed && lastReading_)
                earlierReading_ = std::move(lastReading_);
            lastLine_.assign(line.text);
            lastReading_ = std::move(parsed);
        }
        const std::optional<Reading>& r = lastReading_;
        if (!r) {
            ++unreadCount_;
            if (unreadLines_.empty() || unreadLines_.back() != line.text) {
                if (unreadLines_.size() >= kUnreadKept)
                    unreadLines_.pop_front();
                unreadLines_.emplace_back(line.text);
            }
            return;
        }
        read = true;
        lastTime_ = line.time;
        if (OnEachReading)
            OnEachReading(*r, line.time);
        if (rule.Weighs(*r) && OnWeighing)
            OnWeighing(Weighing{line.time, *r, std::string(line.text), {}, Verdict::None});
    }, fallback);
    return read;
}

} // namespace veltris
