// Check-weighing: a weighing judged against a target with a limit below and
// above it, each an amount of the unit or a percentage of the target. A
// weight below the lower limit is under, above the upper one over, anything
// from one limit to the other OK (a weight exactly on a limit is OK). The
// limits belong to a unit: a weighing in another unit is not judged. All
// of it exact, over the decimals the scale sent.
#pragma once

#include "scale/decimal.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace veltris {

// Our judgement of a weighing. The scale's own comparator result, where it
// says one, is the reading's (Check, scale/reading.h) and stays beside it.
enum class Verdict { None, Under, Ok, Over };

// "under", "OK", "over", or "" for a weighing not judged: the CSV's `check`.
const char* VerdictName(Verdict check);
// The reverse, for a CSV read back (case ignored); None for anything else.
Verdict VerdictFromName(std::string_view name);

struct CheckLimits {
    Decimal target;
    Decimal below; // how far under the target a weighing may be
    Decimal above; // how far over
    bool percent = false; // below and above are percentages of the target

    // Reads the three from the user's text; none when one is no number or a
    // limit is negative.
    static std::optional<CheckLimits> Parse(std::string_view target, std::string_view below, std::string_view above,
                                            bool percent);
    Verdict Judge(const Decimal& weight) const;
    // The limits as values, for drawing the band.
    double Lower() const;
    double Upper() const;
};

// The limits of each unit that has them.
class CheckWeighing {
public:
    bool enabled = true;
    std::map<std::string, CheckLimits> limits; // by unit

    // The judgement of a weight as the scale sent it ("+12.50") in `unit`.
    Verdict Judge(std::string_view weight, const std::string& unit) const;
    const CheckLimits* For(const std::string& unit) const;
};

} // namespace veltris
