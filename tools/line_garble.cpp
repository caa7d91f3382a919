#include "tools/line_garble.h"

#include <bit>
#include <vector>

namespace veltris::sim {

std::optional<Framing> ParseFraming(std::string_view text)
{
    const size_t dash = text.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 4 > text.size())
        return std::nullopt;
    Framing f;
    uint64_t baud = 0;
    for (char c : text.substr(0, dash)) {
        if (c < '0' || c > '9' || baud > 10'000'000)
            return std::nullopt;
        baud = baud * 10 + static_cast<uint64_t>(c - '0');
    }
    if (baud < 50 || baud > 4'000'000)
        return std::nullopt;
    f.baud = static_cast<uint32_t>(baud);
    const std::string_view rest = text.substr(dash + 1);
    if (rest[0] < '5' || rest[0] > '8')
        return std::nullopt;
    f.dataBits = rest[0] - '0';
    const char p = static_cast<char>(rest[1] >= 'a' ? rest[1] - 'a' + 'A' : rest[1]);
    if (std::string_view("NEOMS").find(p) == std::string_view::npos)
        return std::nullopt;
    f.parity = p;
    const std::string_view stop = rest.substr(2);
    if (stop == "1")
        f.stopHalves = 2;
    else if (stop == "1.5")
        f.stopHalves = 3;
    else if (stop == "2")
        f.stopHalves = 4;
    else
        return std::nullopt;
    return f;
}

namespace {
bool parityBit(unsigned value, char parity)
{
    const bool odd = std::popcount(value) % 2 != 0;
    switch (parity) {
    case 'E': return odd;  // makes the count of ones even
    case 'O': return !odd; // makes it odd
    case 'M': return true;
    default: return false; // S
    }
}
} // namespace

std::string Garble(std::string_view sent, const Framing& sender, const Framing& receiver)
{
    // The sender's line in half bits, one level each (1 is idle, mark).
    std::vector<uint8_t> halves;
    halves.reserve(sent.size() * 26);
    auto put = [&](bool level, int count) { halves.insert(halves.end(), static_cast<size_t>(count), level); };
    for (unsigned char byte : sent) {
        const unsigned value = byte & ((1u << sender.dataBits) - 1);
        put(false, 2);
        for (int i = 0; i < sender.dataBits; ++i)
            put((value >> i) & 1u, 2);
        if (sender.parity != 'N')
            put(parityBit(value, sender.parity), 2);
        put(true, sender.stopHalves);
    }
    // Time is counted in units of 1 / (2 * sender rate * receiver rate)
    // seconds: a half bit of the sender is `senderHalf` units, one of the
    // receiver `receiverHalf`; both whole numbers.
    const int64_t senderHalf = receiver.baud;
    const int64_t receiverHalf = sender.baud;
    const int64_t count = static_cast<int64_t>(halves.size());
    auto level = [&](int64_t t) { return t / senderHalf >= count ? true : halves[static_cast<size_t>(t / senderHalf)] != 0; };
    // The first half bit at or after `t` whose level is `want`, as a time; -1 when none.
    auto next = [&](int64_t t, bool want) -> int64_t {
        if (level(t) == want)
            return t;
        for (int64_t h = t / senderHalf + 1; h < count; ++h)
            if ((halves[static_cast<size_t>(h)] != 0) == want)
                return h * senderHalf;
        return want ? count * senderHalf : -1;
    };

    std::string received;
    int64_t t = 0;
    for (;;) {
        const int64_t edge = next(t, false);
        if (edge < 0)
            break;
        int64_t sample = edge + receiverHalf; // the middle of the start bit
        if (level(sample)) {                  // a glitch, no start bit
            t = sample;
            continue;
        }
        unsigned value = 0;
        for (int i = 0; i < receiver.dataBits; ++i) {
            sample += 2 * receiverHalf;
            if (level(sample))
                value |= 1u << i;
        }
        if (receiver.parity != 'N')
            sample += 2 * receiverHalf;
        sample += 2 * receiverHalf; // the first stop bit
        if (level(sample)) {
            received += static_cast<char>(value);
            t = sample;
        } else {
            received += '\0';
            // The receiver looks for the next start bit once the line is
            // back at rest.
            t = next(sample, true);
        }
    }
    return received;
}

} // namespace veltris::sim
