#include "scale/sample_id.h"

namespace veltris {

namespace {
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Counts on the run of characters that `in` takes which ends just before
// `end`, the last place first; a carry out of the run's front adds a place.
std::string countOn(std::string id, size_t end, bool (*in)(char))
{
    size_t i = end;
    while (i > 0 && in(id[i - 1])) {
        char& c = id[i - 1];
        const char last = isDigit(c) ? '9' : (c >= 'a' ? 'z' : 'Z');
        if (c != last) {
            ++c;
            return id;
        }
        c = isDigit(c) ? '0' : (c >= 'a' ? 'a' : 'A');
        --i;
    }
    // Every place carried: one more place in front ("999" -> "1000", "ZZ" -> "AAA").
    const char front = id[i];
    id.insert(id.begin() + static_cast<std::ptrdiff_t>(i), isDigit(front) ? '1' : front);
    return id;
}
} // namespace

std::string NextSampleId(std::string_view text)
{
    const std::string id(text);
    for (size_t end = id.size(); end > 0; --end)
        if (isDigit(id[end - 1]))
            return countOn(id, end, isDigit);
    for (size_t end = id.size(); end > 0; --end)
        if (isLetter(id[end - 1]))
            return countOn(id, end, isLetter);
    return id;
}

} // namespace veltris
