// A weighing as the keys typed into another program's window: the layout
// the user chose (a template of fields) filled from the weighing.
//
// Only the formatted weighing is ever typed: the weight's digits with its
// minus sign and the decimal separator chosen, a unit of the known list,
// gross/net/tare, the date and time as digits and separators, Tab and
// Enter. Nothing of the line the scale sent is typed as it came, so a broken
// or hostile device cannot type a command into a terminal that has the
// focus: a weighing whose fields are not what the reading rules make of a
// scale's line is typed not at all. A pure unit: no clock, no window.
#pragma once

#include "scale/reading.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltris {

// The layouts offered; the first is the default: one weight a row of a column.
const std::vector<std::string>& TypingLayouts();

// The keys of a layout are the printable ASCII characters of its fields, with
// '\t' for Tab and '\n' for Enter.
struct TypingLayout {
    // Fields in braces: {weight} {unit} {mode} {id} {time} {date} {tab}
    // {enter} ({id}: the sample ID, none when it has none);
    // between them only spaces and the separators ; , . : / - may stand.
    std::string templ = "{weight}{enter}";
    char decimal = '.'; // '.' or ','
};

// Why `templ` is no layout (one line for the user), or "" when it is one.
std::string TemplateProblem(std::string_view templ);

// Local date and time as the layout types them: "2026-03-04", "09:15:02".
struct TypedClock {
    std::string date, time;
};

// The keys `w` is typed as, its time given as `clock`; none when the layout
// or any field of the weighing is not one that may be typed.
std::optional<std::string> TypedKeys(const Weighing& w, const TypedClock& clock, const TypingLayout& layout);

// Whether every key of `keys` is one a layout may type.
bool TypableKeys(std::string_view keys);

} // namespace veltris
