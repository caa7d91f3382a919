/*
 * Turns raw bytes heard on a serial line into candidate text lines, so that a caller can try baud
 * rates and framings and compare the results. For each rate, ListenAt sets the line and takes the
 * error counts as a baseline, then repeated Hear calls append bytes and read times to one Heard.
 * ReadAsText can then judge those same bytes under each EighthBit without listening again. Fits is
 * the shared rule: reading tests bytes with it, and WithEighthBit builds bytes that pass it.
 */
#include "link/line_listen.h"

#include "platform/errors.h"

#include <bit>
#include <thread>

namespace veltris {

// Each TBaudRate value stands here once, so a pass through the list misses no rate.
const std::array<TBaudRate, 13> kRatesMostCommonFirst = {
    TBaudRate::br9600,  TBaudRate::br2400,   TBaudRate::br1200,  TBaudRate::br4800, TBaudRate::br19200,
    TBaudRate::br38400, TBaudRate::br115200, TBaudRate::br57600, TBaudRate::br14400, TBaudRate::br600,
    TBaudRate::br300,   TBaudRate::br56000,  TBaudRate::br110};

LinkSettings FramingOf(TPortType port, TBaudRate rate, EighthBit bit)
{
    LinkSettings s;
    s.Port = port;
    s.BaudRate = rate;
    s.DataBits = bit == EighthBit::Clear ? TDataBits::dbEight : TDataBits::dbSeven;
    s.Parity = bit == EighthBit::Even ? TParityBits::prEven : bit == EighthBit::Odd ? TParityBits::prOdd : TParityBits::prNone;
    // The second stop bit arrives where an 8-bit receiver expects the eighth data bit, and a stop
    // bit reads as 1.
    s.StopBits = bit == EighthBit::Set ? TStopBits::sbTwoStopBits : TStopBits::sbOneStopBit;
    return s;
}

bool Fits(unsigned char byte, EighthBit bit)
{
    switch (bit) {
    case EighthBit::Clear: return (byte & 0x80) == 0;
    case EighthBit::Even: return std::popcount(static_cast<unsigned>(byte)) % 2 == 0;
    case EighthBit::Odd: return std::popcount(static_cast<unsigned>(byte)) % 2 == 1;
    case EighthBit::Set: return (byte & 0x80) != 0;
    }
    return false;
}

std::string WithEighthBit(std::string_view text, EighthBit bit)
{
    std::string bytes;
    for (unsigned char c : text) {
        c &= 0x7F;
        // With the top bit cleared, a misfit can only mean that it must be set: 'A' (0x41, two
        // ones) stays 0x41 for Even and becomes 0xC1 for Odd.
        if (!Fits(c, bit))
            c |= 0x80;
        bytes += static_cast<char>(c);
    }
    return bytes;
}

std::string SettingsWords(const LinkSettings& s)
{
    static const char* const parity[] = {"no", "odd", "even", "mark", "space"};
    static const char* const stop[] = {"1 stop bit", "1.5 stop bits", "2 stop bits"};
    // Both tables follow the order of their enums, and dbFive is 0, hence the 5 added.
    return std::to_string(BaudRateValue(s.BaudRate)) + " bit/s, " + std::to_string(static_cast<int>(s.DataBits) + 5) +
           " data bits, " + parity[static_cast<int>(s.Parity)] + " parity, " + stop[static_cast<int>(s.StopBits)];
}

Heard::Clock::time_point Heard::At(size_t offset) const
{
    Clock::time_point t{};
    for (const auto& [at, time] : reads) {
        // Relies on reads being in ascending order: with reads at 0 and 10, offset 9 gets the
        // first time and offset 10 the second. Without reads the result is the clock's epoch.
        if (at > offset)
            break;
        t = time;
    }
    return t;
}

std::vector<TextLine> ReadAsText(const Heard& heard, EighthBit bit)
{
    // Longer than any line of a scale or a printer: no line a person reads.
    constexpr size_t kLongest = 160;
    std::vector<TextLine> lines;
    TextLine line;
    bool fits = true;
    size_t start = 0;
    auto end = [&]() {
        if (!line.text.empty()) {
            line.printable = fits && line.text.size() >= 2 && line.text.size() <= kLongest;
            for (unsigned char c : line.text)
                if ((c < 0x20 && c != '\t') || c >= 0x7F)
                    line.printable = false;
            line.time = heard.At(start);
            lines.push_back(std::move(line));
        }
        line = TextLine{};
        fits = true;
    };
    const std::string& bytes = heard.bytes;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto raw = static_cast<unsigned char>(bytes[i]);
        const char c = static_cast<char>(bit == EighthBit::Clear ? raw : raw & 0x7F);
        if (c == '\r' || c == '\n') {
            // The line end must fit the framing too, so a CR with the wrong parity makes its line
            // unprintable. In CR LF, the LF finds no text and adds no line.
            fits = fits && Fits(raw, bit);
            end();
            start = i + 1;
            continue;
        }
        if (line.text.empty())
            start = i;
        fits = fits && Fits(raw, bit);
        line.text += c;
    }
    if (line.text.size() > kLongest)
        end();
    return lines;
}

LineListener::LineListener(const std::string& path)
{
    device_.Open(path);
    device_.ApplyTimeouts(kFixedParameters);
}

void LineListener::ListenAt(TPortType port, TBaudRate rate)
{
    device_.ApplyLine(FramingOf(port, rate, EighthBit::Clear), kFixedParameters);
    // What was on its way when the rate changed is dropped with what waits:
    // a frame cut in two is garbage at any rate.
    device_.Purge();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    device_.Purge();
    counted_ = device_.ErrorCounts(framing_, parity_);
}

bool LineListener::Hear(Heard& heard, std::chrono::nanoseconds limit, const StopSignal& stop)
{
    int error = 0;
    switch (device_.Wait(stop, limit, error)) {
    case Wake::Stop: return false;
    case Wake::Failed: throw EComPort(ComErrorCode::ReadFile, error);
    case Wake::Gone: throw EComPort(ComErrorCode::ReadFile, device_.LineStateError());
    default: break;
    }
    const auto now = Heard::Clock::now();
    const size_t before = heard.bytes.size();
    heard.bytes += device_.Read(std::max<int32_t>(device_.WaitingOrNone(), 4096));
    // A wait that ends without bytes leaves no mark.
    if (heard.bytes.size() > before)
        heard.reads.emplace_back(before, now);
    uint32_t framing = 0, parity = 0;
    // Replaces the count with the total since ListenAt; unsigned subtraction stays right if a
    // counter wraps.
    if (counted_ && device_.ErrorCounts(framing, parity))
        heard.lineErrors = (framing - framing_) + (parity - parity_);
    return true;
}

void LineListener::Send(const std::string& bytes) { device_.Write(bytes, 1000); }

} // namespace veltris
