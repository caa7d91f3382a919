// The five settings of the line to the scale, their value sets and the codes
// the settings file keeps for them (the position in the value list, from 1),
// and the channel parameters that never change.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace veltris {

enum class TPortType { COM1, COM2, COM3, COM4, COM5, COM6, COM7, COM8 };
enum class TBaudRate { br110, br300, br600, br1200, br2400, br4800, br9600, br14400, br19200,
                       br38400, br56000, br57600, br115200 };
enum class TStopBits { sbOneStopBit, sbOne5StopBits, sbTwoStopBits };
enum class TDataBits { dbFive, dbSix, dbSeven, dbEight };
enum class TParityBits { prNone, prOdd, prEven, prMark, prSpace };

// Number of values of each setting.
template <typename E> constexpr int ValueCount();
template <> constexpr int ValueCount<TPortType>() { return 8; }
template <> constexpr int ValueCount<TBaudRate>() { return 13; }
template <> constexpr int ValueCount<TStopBits>() { return 3; }
template <> constexpr int ValueCount<TDataBits>() { return 4; }
template <> constexpr int ValueCount<TParityBits>() { return 5; }

// The settings code of a value: its position, counted from 1.
template <typename E> constexpr int SettingsCode(E value) { return static_cast<int>(value) + 1; }

// The value a settings code stands for, if it is within `maxCode`.
template <typename E> constexpr std::optional<E> FromSettingsCode(int code, int maxCode = ValueCount<E>())
{
    if (code < 1 || code > maxCode)
        return std::nullopt;
    return static_cast<E>(code - 1);
}

// The settings file and the settings dialog only ever hold COM1 to COM4.
constexpr int kUsablePorts = 4;

constexpr std::array<uint32_t, 13> kBaudRates = {110, 300, 600, 1200, 2400, 4800, 9600, 14400,
                                                 19200, 38400, 56000, 57600, 115200};
constexpr uint32_t BaudRateValue(TBaudRate b) { return kBaudRates[static_cast<size_t>(b)]; }

// "COM1" to "COM8".
std::string PortName(TPortType port);

struct LinkSettings {
    TPortType Port = TPortType::COM1;
    TBaudRate BaudRate = TBaudRate::br9600;
    TStopBits StopBits = TStopBits::sbOneStopBit;
    TDataBits DataBits = TDataBits::dbEight;
    TParityBits Parity = TParityBits::prNone;
    bool operator==(const LinkSettings&) const = default;
};

// Parameters of the channel that no path of the program changes, as far as
// the device layer applies them. The rest hold by how the device is used:
// received bytes are neither checked for parity nor replaced, NUL is passed
// on, no XON/XOFF, DSR is ignored, reads never wait (the device is
// non-blocking) and the kernel sizes the queues.
struct FixedChannelParameters {
    bool OutCTSFlow = false;
    bool DtrEnabled = false;  // DTR held inactive
    bool RtsEnabled = false;  // RTS held inactive
    bool XonXoffOut = false;
    bool XonXoffIn = false;
    bool ParityCheck = false;
    // A write may take this many ms per byte plus the constant.
    uint32_t WriteTotalMultiplier = 100;
    uint32_t WriteTotalConstant = 1000;
};

constexpr FixedChannelParameters kFixedParameters{};

} // namespace veltris
