// Listening to a line at one setting after another, to find the settings a
// device sends with, and how its bytes look as text under each framing.
// Bytes only: what the text says is for the scale's room to judge.
//
// The line is always listened to with 8 data bits and no parity: a device
// that sends 7 data bits with a parity bit gives that bit as the eighth bit
// of every byte, so one pass per baud rate shows all the 7-bit framings as
// well, told apart by the eighth bits: always clear (8 data bits, or 7 with
// space parity, which look the same), even or odd parity, or always set (7
// data bits and 2 stop bits, which look as 7 with mark parity do).
#pragma once

#include "link/link_settings.h"
#include "link/serial_device.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltris {

// The baud rates of the settings dialog, those scales use most first.
extern const std::array<TBaudRate, 13> kRatesMostCommonFirst;

// What the eighth bit of each byte read as 8 bits is.
enum class EighthBit { Clear, Even, Odd, Set };
inline constexpr std::array<EighthBit, 4> kEighthBits = {EighthBit::Clear, EighthBit::Even, EighthBit::Odd,
                                                         EighthBit::Set};

// The settings that send such bytes: 8N1, 7E1, 7O1 or 7N2, at `rate`.
LinkSettings FramingOf(TPortType port, TBaudRate rate, EighthBit bit);
// Whether `byte` has the eighth bit `bit` says.
bool Fits(unsigned char byte, EighthBit bit);
// The bytes a device at FramingOf(bit) sends for 7-bit `text`, as a
// receiver at 8 data bits and no parity takes them (and as a sender at 8N1
// puts them on the line).
std::string WithEighthBit(std::string_view text, EighthBit bit);

// The settings in the words the program says them in:
// "9600 bit/s, 8 data bits, no parity, 1 stop bit"; "7 data bits, odd
// parity"; "1.5 stop bits", "2 stop bits".
std::string SettingsWords(const LinkSettings& settings);

// What was heard at one setting: the bytes and, for each read, where it
// began in them and when.
struct Heard {
    using Clock = std::chrono::steady_clock;
    std::string bytes;
    std::vector<std::pair<size_t, Clock::time_point>> reads;
    // Frames with framing or parity errors meanwhile, where the driver counts them.
    uint32_t lineErrors = 0;
    Clock::time_point At(size_t offset) const;
};

// A line of the heard bytes as text under one framing: the seven bits kept
// for a 7-bit framing, its line end (CR, LF or CR LF) left off.
struct TextLine {
    std::string text;
    Heard::Clock::time_point time; // when its first byte was read
    bool printable = false;        // two or more characters, all printable, each byte fitting the framing
};

// The complete lines of `heard` read under `bit`; a part line at the end
// is left out, unless it is longer than any line a person would read (then
// it is one that is not printable). Empty lines are passed over.
std::vector<TextLine> ReadAsText(const Heard& heard, EighthBit bit);

// A port opened for the search, held exclusively as the channel holds it.
class LineListener {
public:
    // Raises EComPort as SerialDevice::Open does (access denied when another
    // program holds the port).
    explicit LineListener(const std::string& path);

    // Listens at `rate` with 8 data bits, no parity and 1 stop bit from now
    // on, anything that came before dropped.
    void ListenAt(TPortType port, TBaudRate rate);
    // Waits up to `limit` for bytes and adds what came to `heard`. Returns
    // false when `stop` was given (then nothing is added).
    bool Hear(Heard& heard, std::chrono::nanoseconds limit, const StopSignal& stop);
    // Sends `bytes` at the current setting.
    void Send(const std::string& bytes);

private:
    SerialDevice device_;
    bool counted_ = false;
    uint32_t framing_ = 0, parity_ = 0;
};

} // namespace veltris
