/*
 * Turns a user's patterns into readings of scale lines. Each pattern is first scanned as text for
 * forms that are refused, then compiled alone, checked for its required groups, and compiled again
 * inside a wrapper that anchors it and limits its steps. Problems are collected with their line
 * numbers, and the remaining patterns stay in file order. Parse tries them in that order, and a
 * match whose weight or unit is unusable passes the line on to the next pattern.
 */
#include "scale/formats.h"

#include "platform/program_settings.h"

#include <QFile>
#include <QRegularExpression>
#include <QString>

#include <cctype>


namespace veltris {

namespace {

// How many steps one match may take before it is given up (no match): a
// pattern that would backtrack for long on a line meets it within a few
// milliseconds; a pattern of a scale's line takes some hundreds.
constexpr int kMatchSteps = 100000;
// A formats file is a few lines; more than this is not one.
constexpr qint64 kLargestFile = 256 * 1024;

// What the scan knows of one open group; RefusedPattern keeps a stack of these, innermost last.
struct GroupState {
    bool repeats = false; // a quantifier or an alternative inside
};

// Tells whether a quantifier starts at s[i]. On true, `unbounded` says whether it can repeat more
// than once, not that it has no upper end; on false it is not to be used.
bool quantifierAt(std::string_view s, size_t i, bool& unbounded)
{
    if (i >= s.size())
        return false;
    const char c = s[i];
    if (c == '*' || c == '+') {
        unbounded = true;
        return true;
    }
    if (c == '?') {
        unbounded = false;
        return true;
    }
    if (c == '{') {
        // {n}, {n,}, {n,m}: a repeat of more than one.
        size_t j = i + 1;
        std::string first, second;
        bool comma = false;
        for (; j < s.size() && s[j] != '}'; ++j) {
            if (s[j] == ',' && !comma)
                comma = true;
            else if (s[j] >= '0' && s[j] <= '9')
                (comma ? second : first) += s[j];
            else
                return false; // a literal brace
        }
        if (j == s.size() || (first.empty() && second.empty()))
            return false;
        // {0,1} and {1} count as at most one pass; {3}, {2,} and {1,3} count as repeats. Comparing
        // text is enough because longer numbers are caught by their size.
        unbounded = comma ? (second.empty() || second.size() > 1 || second != "1")
                          : (first.size() > 1 || first > "1");
        return true;
    }
    return false;
}

} // namespace

// Scans once from left to right and returns the first reason for refusal. Escapes, classes and
// group heads are stepped over whole, so that the brackets and signs in them are not taken for
// structure. Whether a group repeats is passed outward when it closes, which is how nesting is
// found at any depth. Other syntax errors are left to the compiler in Add.
std::string RefusedPattern(std::string_view s)
{
    std::vector<GroupState> groups;
    // Set by a ")" so that the quantifier after it, already counted when the group closed, is not
    // counted again.
    bool lastWasGroup = false;
    GroupState closed;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        bool unbounded = false;
        if (c == '\\') {
            if (i + 1 < s.size()) {
                const char e = s[i + 1];
                if ((e >= '1' && e <= '9') || e == 'g' || e == 'k')
                    return "back-references (\\1, \\g, \\k) are not allowed";
                // Inside \Q...\E the brackets and signs are literal, which this scan does not
                // follow.
                if (e == 'Q')
                    return "\\Q...\\E is not allowed; put a backslash before each special character";
            }
            // Steps onto the escaped character, so that "\(" opens no group and "\+" is no
            // quantifier.
            ++i;
            lastWasGroup = false;
            if (quantifierAt(s, i + 1, unbounded) && !groups.empty())
                groups.back().repeats = true;
            continue;
        }
        if (c == '[') {
            // A class: up to its "]" (one right after "[" or "[^" is itself).
            size_t j = i + 1;
            if (j < s.size() && s[j] == '^')
                ++j;
            if (j < s.size() && s[j] == ']')
                ++j;
            // Brackets and signs inside a class are literal: "[(+]" opens no group. An escaped "]"
            // does not end the class.
            for (; j < s.size() && s[j] != ']'; ++j)
                if (s[j] == '\\')
                    ++j;
                else if (s[j] == '[' && j + 1 < s.size() && s[j + 1] == ':') {
                    // Lands on the "]" of a name such as [:digit:], which the loop then steps
                    // past; otherwise that bracket would end the class early.
                    const size_t close = s.find(":]", j + 2);
                    if (close != std::string_view::npos)
                        j = close + 1;
                }
            if (j >= s.size())
                return "a [ without its ]";
            i = j;
            lastWasGroup = false;
            if (quantifierAt(s, i + 1, unbounded) && !groups.empty())
                groups.back().repeats = true;
            continue;
        }
        // The "(*" test comes first because the step limit that Add sets is itself such a verb.
        if (c == '(') {
            if (i + 1 < s.size() && s[i + 1] == '*')
                return "the engine's verbs, (*...), are not allowed";
            if (i + 1 < s.size() && s[i + 1] == '?' && i + 2 < s.size()) {
                const char k = s[i + 2];
                if (k == 'R' || k == '&' || (k >= '0' && k <= '9') ||
                    ((k == '+' || k == '-') && i + 3 < s.size() && isdigit(static_cast<unsigned char>(s[i + 3]))) ||
                    (k == 'P' && i + 3 < s.size() && (s[i + 3] == '>' || s[i + 3] == '=')))
                    return "recursion and calls of groups ((?R), (?1), (?&name)) are not allowed";
                if (k == 'C')
                    return "callouts, (?C...), are not allowed";
                if (k == '#') {
                    // A comment ends at the first ")", whatever stands in it, and opens no group.
                    const size_t close = s.find(')', i);
                    if (close == std::string_view::npos)
                        return "a ( without its )";
                    i = close;
                    continue;
                }
                // The group's head: (?: (?= (?! (?> (?| (?<= (?<! (?<name> (?P<name> (?'name'
                // (?i) (?i:
                size_t j = i + 2;
                if (k == ':' || k == '=' || k == '!' || k == '>' || k == '|')
                    j = i + 3;
                else if (k == '<' && i + 3 < s.size() && (s[i + 3] == '=' || s[i + 3] == '!'))
                    j = i + 4;
                else if (k == '<' || k == '\'' || (k == 'P' && i + 3 < s.size() && s[i + 3] == '<')) {
                    const size_t close = s.find(k == '\'' ? '\'' : '>', i + 3);
                    if (close == std::string_view::npos)
                        return "a group's name without its end";
                    j = close + 1;
                } else {
                    // "(?i)" is complete in itself: pushing a group for it would leave one open
                    // for good, as its ")" is consumed here. "(?i:" does open a group.
                    while (j < s.size() && (isalpha(static_cast<unsigned char>(s[j])) || s[j] == '-' || s[j] == '^'))
                        ++j;
                    if (j < s.size() && s[j] == ')') {
                        i = j; // options for what follows, no group
                        lastWasGroup = false;
                        continue;
                    }
                    if (j < s.size() && s[j] == ':')
                        ++j;
                }
                groups.push_back({});
                lastWasGroup = false;
                // The loop's own step then lands on the body: for "(?<unit>kg|lb)" that is the
                // "k".
                i = j - 1;
                continue;
            }
            groups.push_back({});
            lastWasGroup = false;
            continue;
        }
        if (c == ')') {
            if (groups.empty())
                return "a ) without its (";
            closed = groups.back();
            groups.pop_back();
            // The group's own quantifier decides: "(a+)+" is refused, "(a+)?" is not, since it
            // runs at most once. Either way the enclosing group now has a quantifier inside it.
            if (quantifierAt(s, i + 1, unbounded)) {
                if (unbounded && closed.repeats)
                    return "a repeated group that itself repeats or has alternatives, such as (a+)+ or (a|b)*, "
                           "can take very long on a long line: write it without the nesting";
                if (!groups.empty())
                    groups.back().repeats = true;
            } else if (closed.repeats && !groups.empty()) {
                groups.back().repeats = true;
            }
            lastWasGroup = true;
            continue;
        }
        if (c == '|') {
            // An alternative outside every group has nothing to mark, as nothing can repeat the
            // pattern as a whole.
            if (!groups.empty())
                groups.back().repeats = true;
            continue;
        }
        if (quantifierAt(s, i, unbounded)) {
            if (!groups.empty() && !lastWasGroup)
                groups.back().repeats = true;
            lastWasGroup = false;
            // Jumps to the closing brace so that the digits are not scanned as characters;
            // quantifierAt has already found that brace.
            if (c == '{')
                i = s.find('}', i);
            continue;
        }
        if (!groups.empty() && quantifierAt(s, i + 1, unbounded))
            groups.back().repeats = true;
        lastWasGroup = false;
    }
    if (!groups.empty())
        return "a ( without its )";
    return {};
}

// A compiled, wrapped pattern. `line` goes into each reading it gives; `hasStable` tells a stable
// group that did not take part from one that does not exist.
struct UserFormats::Pattern {
    QRegularExpression re;
    int line = 0;
    bool hasStable = false;
};

// Defined here because destroying or moving the list of unique_ptr needs the complete Pattern,
// which the header only declares.
UserFormats::UserFormats() = default;
UserFormats::~UserFormats() = default;
UserFormats::UserFormats(UserFormats&&) noexcept = default;
UserFormats& UserFormats::operator=(UserFormats&&) noexcept = default;

std::string UserFormats::Add(std::string_view pattern, int line)
{
    std::string problem = RefusedPattern(pattern);
    const QString text = QString::fromUtf8(pattern.data(), static_cast<qsizetype>(pattern.size()));
    if (problem.empty()) {
        // Compiled without the wrapper first, so that the error position counts in the user's own
        // text; the offset starts at 0, the message at 1.
        const QRegularExpression alone(text);
        if (!alone.isValid())
            problem = alone.errorString().toStdString() + " (at character " +
                      std::to_string(alone.patternErrorOffset() + 1) + ")";
        else if (!alone.namedCaptureGroups().contains(QStringLiteral("weight")))
            problem = "no group named weight: say where the weight is with (?<weight>...)";
        else if (!alone.namedCaptureGroups().contains(QStringLiteral("unit")))
            problem = "no group named unit: say where the unit is with (?<unit>...)";
    }
    if (!problem.empty()) {
        problems_.push_back({line, problem});
        return problem;
    }
    auto p = std::make_unique<Pattern>();
    // The verb must come first to count as a start option. The inner group makes \A and \z hold
    // for every alternative: without it "a|b" would mean "a" at the start or "b" at the end. The
    // limit is filled in before the text is joined on, so a "%1" in a pattern stays as written.
    p->re = QRegularExpression(QStringLiteral("(*LIMIT_MATCH=%1)\\A(?:").arg(kMatchSteps) + text +
                               QStringLiteral(")\\z"));
    // Does the compiling work now rather than during the first matches.
    p->re.optimize();
    p->line = line;
    p->hasStable = p->re.namedCaptureGroups().contains(QStringLiteral("stable"));
    if (!p->re.isValid()) {
        problems_.push_back({line, p->re.errorString().toStdString()});
        return problems_.back().message;
    }
    patterns_.push_back(std::move(p));
    return {};
}

UserFormats UserFormats::FromText(std::string_view text, std::string name)
{
    UserFormats f;
    f.name_ = std::move(name);
    int number = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Counted before blank lines and comments are passed over, so that the numbers agree with
        // the file.
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos || line[first] == '#')
            continue;
        // The returned message can be ignored, because Add has also recorded it in the problems.
        f.Add(line, number);
    }
    return f;
}

std::string UserFormats::DefaultPath()
{
    return ConfigFilePath("formats");
}

UserFormats UserFormats::Load(const std::string& path)
{
    UserFormats f;
    f.name_ = path;
    QFile file(QString::fromStdString(path));
    // A missing file is the ordinary case of a user without formats: an empty set and no problem.
    if (path.empty() || !file.exists())
        return f;
    if (!file.open(QIODevice::ReadOnly)) {
        f.problems_.push_back({0, "cannot be read: " + file.errorString().toStdString()});
        return f;
    }
    // One byte beyond the limit is enough to know that the file is too large without reading the
    // rest.
    const QByteArray bytes = file.read(kLargestFile + 1);
    if (bytes.size() > kLargestFile) {
        f.problems_.push_back({0, "is larger than a formats file can be (256 KiB); none of its patterns is used"});
        return f;
    }
    UserFormats read = FromText(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), path);
    return read;
}

bool UserFormats::Empty() const { return patterns_.empty(); }
size_t UserFormats::Size() const { return patterns_.size(); }

std::string UserFormats::ProblemText() const
{
    std::string text;
    for (const Problem& p : problems_)
        text += name_ + (p.line > 0 ? ", line " + std::to_string(p.line) + ": " : ": ") + p.message + "\n";
    return text;
}

std::optional<Reading> UserFormats::Parse(std::string_view line) const
{
    if (patterns_.empty() || line.size() > LineAssembler::kLongest)
        return std::nullopt;
    size_t from = 0, to = line.size();
    while (from < to && (line[from] == ' ' || line[from] == '\t'))
        ++from;
    while (to > from && (line[to - 1] == ' ' || line[to - 1] == '\t'))
        --to;
    // Latin-1 turns each byte into one character, so no byte of a line is invalid.
    const QString text = QString::fromLatin1(line.data() + from, static_cast<qsizetype>(to - from));
    for (const auto& p : patterns_) {
        const QRegularExpressionMatch m = p->re.match(text);
        // A match given up at the step limit also arrives here as no match, and the next pattern
        // is tried.
        if (!m.hasMatch())
            continue;
        // The start is -1 both for a group that did not take part and for one the pattern does not
        // have, so optional groups need no separate test.
        auto took = [&](const char* name) { return m.capturedStart(QLatin1String(name)) >= 0; };
        Reading r;
        const QByteArray weight = m.captured(QStringLiteral("weight")).toLatin1();
        if (!PlainValue(std::string_view(weight.constData(), static_cast<size_t>(weight.size())), r.weight))
            continue; // a line is never read as a number it does not plainly say
        const QString unitText = m.captured(QStringLiteral("unit")).trimmed();
        const QByteArray unit = unitText.toLatin1();
        // A known unit takes the spelling KnownUnit gives. Another is kept as written, in UTF-8,
        // if it has one to eight characters and no space; otherwise the next pattern is tried.
        if (const char* known = KnownUnit(std::string_view(unit.constData(), static_cast<size_t>(unit.size()))))
            r.unit = known;
        else if (!unitText.isEmpty() && unitText.size() <= 8 && !unitText.contains(QLatin1Char(' ')))
            r.unit = unitText.toStdString();
        else
            continue;
        // With "(?:(?<stable>S)|M)" a line ending in M matches without the stable group and is
        // unstable. A pattern with neither group gives stable readings, and an unstable group that
        // took part overrides a stable one.
        r.stable = !(p->hasStable && !took("stable")) && !took("unstable");
        // If several mode groups took part, net goes before tare and tare before gross.
        r.mode = took("net") ? WeightMode::Net : took("tare") ? WeightMode::Tare
               : took("gross") ? WeightMode::Gross : WeightMode::Unsaid;
        const QString check = m.captured(QStringLiteral("check")).trimmed().toUpper();
        // "--" is a comparator saying it has no result (None); a group that is absent, empty or
        // holds other text is Unsaid.
        r.check = check == QLatin1String("OK") ? Check::Ok : check == QLatin1String("HI") ? Check::High
                : check == QLatin1String("LO") ? Check::Low : check == QLatin1String("--") ? Check::None
                : Check::Unsaid;
        r.family = Family::Pattern;
        r.patternLine = p->line;
        return r;
    }
    return std::nullopt;
}

} // namespace veltris
