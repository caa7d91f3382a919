// The scale's language on any bytes: the lines cut out of them (cut again
// at every few bytes), the reading each carries by the built-in families and
// by a user's pattern, and a pattern made of the input itself. Nothing may
// crash or hang, and a reading must say plainly what its line says: its
// weight is a plain number whose digits stand in the line.
#include "scale/formats.h"
#include "scale/reading.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace veltris;

namespace {

std::string digitsOf(std::string_view s)
{
    std::string d;
    for (char c : s)
        if (c >= '0' && c <= '9')
            d += c;
    return d;
}

void check(std::string_view line, const std::optional<Reading>& r)
{
    if (!r)
        return;
    std::string again;
    if (!PlainValue(r->weight, again) || again != r->weight || r->unit.empty())
        std::abort();
    if (r->family == Family::None)
        std::abort();
    // A status frame's point may add zeros (x10, x100); every other family's
    // digits are the line's, padding aside.
    if (r->family != Family::Status && digitsOf(line).find(digitsOf(r->weight)) == std::string::npos)
        std::abort();
    if (line.size() > LineAssembler::kLongest)
        std::abort();
}

const UserFormats& formats()
{
    static const UserFormats f = UserFormats::FromText(
        "WT:(?<weight>[-+]?\\d+\\.\\d+)(?<unit>kg|lb) (?:(?<stable>S)|M)\n"
        "(?<check>OK|HI|LO)?\\s*(?<weight>[^ ]*) +(?<unit>\\w+)(?<unstable>\\?)?\n");
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (size > 1 && bytes[0] == '\x01') {
        // A pattern of the user's: refused, reported or used, never a hang.
        UserFormats f;
        const size_t end = bytes.find('\n');
        f.Add(bytes.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1), 1);
        const std::string_view rest = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
        LineAssembler lines;
        lines.Feed(rest, {}, [&](const ReceivedLine& l) { (void)f.Parse(l.text); });
        (void)f.Parse(std::string(LineAssembler::kLongest, 'a'));
        return 0;
    }
    // Whole, and in cuts of 1 to 16 bytes as reads of the device give them.
    for (size_t step : {size, size_t(1) + (size ? data[0] % 16 : 0)}) {
        LineAssembler lines;
        WeighingFeed feed;
        for (size_t at = 0; at < size; at += step ? step : 1) {
            const std::string_view part = bytes.substr(at, step ? step : 1);
            lines.Feed(part, {}, [&](const ReceivedLine& l) {
                check(l.text, ParseReading(l.text));
                const std::optional<Reading> mine = formats().Parse(l.text);
                if (mine) {
                    std::string again;
                    if (!PlainValue(mine->weight, again) || mine->family != Family::Pattern)
                        std::abort();
                }
            });
            feed.Received(part, {});
        }
        if (step == 0)
            break;
    }
    return 0;
}
