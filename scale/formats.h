// The user's own formats: patterns that describe the lines of a scale whose
// output none of the built-in families reads, kept in a file beside the
// port map ($XDG_CONFIG_HOME/veltris/formats, default
// ~/.config/veltris/formats; on Windows %APPDATA%\Veltris\formats) and tried
// before the built-in families.
//
// The file is text (UTF-8), a pattern a line; empty lines and lines whose
// first character other than a space is "#" say nothing. A pattern is a
// regular expression (Perl's syntax) that must match the whole line, its
// bytes read as Latin-1, without its line end and the spaces at either end.
// Its named groups say what the line says:
//   weight    the value (a sign, digits, one decimal point or comma);
//             required, and a reading only when it plainly is a number
//   unit      the unit (g, kg, lb, ...); required
//   stable    when the pattern has it: the reading is stable only when it
//             took part in the match
//   unstable  the reading is unstable when it took part in the match
//   gross, net, tare   the mode, when it took part
//   check     a comparator's result: OK, HI, LO or --
// e.g.  WT:(?<weight>[-+]?\d+\.\d+)(?<unit>kg|lb) (?:(?<stable>S)|M)
//
// Matching is bounded: lines are at most LineAssembler::kLongest bytes, a
// pattern may not repeat a group that itself repeats or has alternatives
// ("(a+)+", "(a|b)*": the forms that can backtrack without end), nor use
// back-references, recursion or the engine's verbs, and every match is cut
// off after a fixed number of steps (then it is no match). A pattern that is
// refused or does not compile is reported with its line and passed over;
// the others are used.
#pragma once

#include "scale/reading.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltris {

class UserFormats {
public:
    struct Problem {
        int line; // of the file, from 1
        std::string message;
    };

    UserFormats();
    ~UserFormats();
    UserFormats(UserFormats&&) noexcept;
    UserFormats& operator=(UserFormats&&) noexcept;

    // The patterns of a formats file's text, named by `name` in the problems.
    static UserFormats FromText(std::string_view text, std::string name = "formats");
    // The formats file, or none when it does not exist (an unreadable file
    // is a problem).
    static UserFormats Load(const std::string& path);
    // Where the formats file is ("" when there is no configuration folder).
    static std::string DefaultPath();

    // Adds a pattern as line `line` of the file: "" or what is wrong with it
    // (then it is not added).
    std::string Add(std::string_view pattern, int line);

    // The reading of the first pattern that matches `line`, or none.
    std::optional<Reading> Parse(std::string_view line) const;
    bool Empty() const;
    size_t Size() const;
    const std::vector<Problem>& Problems() const { return problems_; }
    // Each problem as a line: "formats, line 3: ...".
    std::string ProblemText() const;
    const std::string& Name() const { return name_; }

private:
    struct Pattern;
    std::vector<std::unique_ptr<Pattern>> patterns_;
    std::vector<Problem> problems_;
    std::string name_ = "formats";
};

// What makes `pattern` refused before it is compiled (see above), or "".
std::string RefusedPattern(std::string_view pattern);

} // namespace veltris
