#include "scale/typed_weighing.h"

#include <array>

namespace veltris {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The characters that may stand between fields as the user wrote them.
bool isLiteral(char c)
{
    return c == ' ' || c == ';' || c == ',' || c == '.' || c == ':' || c == '/' || c == '-';
}

enum class Field { Weight, Unit, Mode, Id, Time, Date, Tab, Enter, None };

Field fieldNamed(std::string_view name)
{
    static constexpr std::array<std::pair<std::string_view, Field>, 8> kFields = {{
        {"weight", Field::Weight},
        {"unit", Field::Unit},
        {"mode", Field::Mode},
        {"id", Field::Id},
        {"time", Field::Time},
        {"date", Field::Date},
        {"tab", Field::Tab},
        {"enter", Field::Enter},
    }};
    for (const auto& [n, f] : kFields)
        if (n == name)
            return f;
    return Field::None;
}

// Walks the template: each field and each literal character, in order.
// Returns the problem, or "".
template <typename OnField, typename OnLiteral>
std::string walk(std::string_view templ, OnField onField, OnLiteral onLiteral)
{
    if (templ.empty())
        return "The layout is empty.";
    size_t i = 0;
    while (i < templ.size()) {
        const char c = templ[i];
        if (c == '{') {
            const size_t close = templ.find('}', i);
            if (close == std::string_view::npos)
                return "A field has no closing brace: " + std::string(templ.substr(i)) + ".";
            const std::string_view name = templ.substr(i + 1, close - i - 1);
            const Field f = fieldNamed(name);
            if (f == Field::None)
                return "{" + std::string(name) + "} is not a field; the fields are {weight}, {unit}, {mode}, "
                                                 "{id}, {time}, {date}, {tab} and {enter}.";
            if (!onField(f))
                return "-";
            i = close + 1;
        } else if (isLiteral(c)) {
            onLiteral(c);
            ++i;
        } else {
            return std::string("'") + c + "' cannot be typed; between fields only spaces and ; , . : / - may stand.";
        }
    }
    return {};
}

// The weight as the reading rules give it: an optional sign, digits, and a
// point with digits after it.
bool plainWeight(std::string_view w)
{
    size_t i = 0;
    if (i < w.size() && (w[i] == '+' || w[i] == '-'))
        ++i;
    size_t digits = 0;
    while (i < w.size() && isDigit(w[i]))
        ++i, ++digits;
    if (digits == 0)
        return false;
    if (i < w.size() && w[i] == '.') {
        ++i;
        size_t decimals = 0;
        while (i < w.size() && isDigit(w[i]))
            ++i, ++decimals;
        if (decimals == 0)
            return false;
    }
    return i == w.size();
}

// Digits and the given separators only, in the shape given ("dddd-dd-dd").
bool shaped(std::string_view text, std::string_view shape)
{
    if (text.size() != shape.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (shape[i] == 'd' ? !isDigit(text[i]) : text[i] != shape[i])
            return false;
    return true;
}

} // namespace

const std::vector<std::string>& TypingLayouts()
{
    static const std::vector<std::string> layouts = {
        "{weight}{enter}",
        "{weight}{tab}{unit}{enter}",
        "{date}{tab}{time}{tab}{weight}{enter}",
        "{weight}{tab}",
    };
    return layouts;
}

std::string TemplateProblem(std::string_view templ)
{
    return walk(templ, [](Field) { return true; }, [](char) {});
}

std::optional<std::string> TypedKeys(const Weighing& w, const TypedClock& clock, const TypingLayout& layout)
{
    if (layout.decimal != '.' && layout.decimal != ',')
        return std::nullopt;
    const Reading& r = w.reading;
    std::string keys;
    const std::string problem = walk(
        layout.templ,
        [&](Field f) {
            switch (f) {
            case Field::Weight: {
                if (!plainWeight(r.weight))
                    return false;
                // A plus sign is left out: a spreadsheet reads the digits as
                // the number, and a form field for a weight may refuse it.
                for (char c : r.weight)
                    if (c != '+')
                        keys += c == '.' ? layout.decimal : c;
                return true;
            }
            case Field::Unit:
                if (!IsKnownUnit(r.unit))
                    return false;
                keys += r.unit;
                return true;
            case Field::Mode: keys += ModeName(r.mode); return true;
            case Field::Id:
                // The sample ID the user typed or scanned: typed when each of
                // its characters is a key a layout may type (TypableKeys),
                // the weighing typed not at all otherwise.
                if (!w.id.empty() && !TypableKeys(w.id))
                    return false;
                keys += w.id;
                return true;
            case Field::Time:
                if (!shaped(clock.time, "dd:dd:dd"))
                    return false;
                keys += clock.time;
                return true;
            case Field::Date:
                if (!shaped(clock.date, "dddd-dd-dd"))
                    return false;
                keys += clock.date;
                return true;
            case Field::Tab: keys += '\t'; return true;
            case Field::Enter: keys += '\n'; return true;
            case Field::None: break;
            }
            return false;
        },
        [&](char c) { keys += c; });
    if (!problem.empty() || !TypableKeys(keys))
        return std::nullopt;
    return keys;
}

bool TypableKeys(std::string_view keys)
{
    for (char c : keys) {
        // Capitals come only from a sample ID: every other field is
        // checked against what the reading rules make.
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!(isDigit(c) || letter || isLiteral(c) || c == '\t' || c == '\n'))
            return false;
    }
    return !keys.empty();
}

} // namespace veltris
