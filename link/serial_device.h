// The serial device under the channel, opened exclusively and in raw mode:
// on Linux a terminal device (a serial port, a USB adapter or a
// pseudo-terminal), on Windows a COM port opened for overlapped transfers.
// Every failure is raised as EComPort with the code of the step that failed
// and the system's error number (Windows' numbering on both; see syserror.h).
//
// serial_device_posix.cpp and serial_device_win32.cpp are the two sides of
// this one interface.
#pragma once

#include "link/link_settings.h"
#ifndef _WIN32
#include "link/termios2_linux.h"
#endif

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#ifdef _WIN32
struct _DCB;
#endif

namespace veltris {

// The device behind a port name (see port_map.h).
std::string DevicePathFor(TPortType port);

// The line configuration for the given settings and fixed parameters. Raises
// EComPort (code 7, 87) for a combination the line cannot carry: 1.5 stop bits
// exist only with 5 data bits.
#ifdef _WIN32
// Fills the line fields of `dcb`; the others keep what the driver gave.
void BuildLineConfig(const LinkSettings& settings, const FixedChannelParameters& fixed, _DCB& dcb);
#else
termios2::RawLine BuildLineConfig(const LinkSettings& settings, const FixedChannelParameters& fixed);
#endif

// What ended a wait of the event thread.
enum class Wake {
    Stop,    // the stop signal was given
    Data,    // bytes have arrived
    Gone,    // the device hung up or failed
    Timeout, // the time passed with none of these
    Again,   // woken with nothing to tell (a signal, a spurious wake): wait again
    Failed,  // the wait itself failed; the error number says why
};

// No limit to a wait.
inline constexpr std::optional<std::chrono::nanoseconds> kNoLimit = std::nullopt;

// The event thread's stop signal, given by the user-interface thread: an
// eventfd on Linux, an event object on Windows. Once given it stays given.
class StopSignal {
public:
    // Raises EComPort (code 1) when the system has none to give.
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void Raise() noexcept;
    // Waits for the signal alone (bytes wait in the device meanwhile):
    // Stop, Timeout, Again or Failed (with `error`).
    Wake Wait(std::optional<std::chrono::nanoseconds> timeout, int& error) const noexcept;

private:
    friend class SerialDevice;
    std::intptr_t native_; // the eventfd, or the event's HANDLE
};

// Gives the calling thread a name the system's tools show (top, a debugger).
void NameThisThread(const char* name) noexcept;

class SerialDevice {
public:
    SerialDevice();
    ~SerialDevice();
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    // Acquires the device for reading and writing, held exclusively.
    void Open(const std::string& path);
    void Close();
    bool IsOpen() const;

    void ApplyLine(const LinkSettings& settings, const FixedChannelParameters& fixed);
    // Reads never wait; writes are bounded by the fixed parameters' time
    // limits (and by Write's own deadline).
    void ApplyTimeouts(const FixedChannelParameters& fixed);
    // Starts the device's queues empty.
    void ApplyBuffers();

    // Bytes waiting to be read.
    int32_t Waiting() const;
    // Reads at most `count` bytes that have already arrived; never waits.
    std::string Read(int32_t count);
    // Writes, waiting at most `timeoutMs` in all; returns the bytes written.
    int32_t Write(const std::string& bytes, uint32_t timeoutMs);
    // Drops what waits in both directions.
    void Purge();

    // For the event thread, which reports what fails through the hand-off
    // instead of raising: these never throw, and give 0 or a system error
    // number.
    //
    // Reads what has arrived into buffer[0, room), adding the bytes read to
    // `taken`, until nothing more waits (or a read has taken so little that
    // nothing more is likely to) or the room is full.
    int TakeInto(char* buffer, size_t room, size_t& taken) noexcept;
    // Waits until the stop signal is given, the device has news (bytes, a
    // hang-up, a failure) or `timeout` has passed. The stop signal wins when
    // both are there. `error` is set with Failed.
    Wake Wait(const StopSignal& stop, std::optional<std::chrono::nanoseconds> timeout, int& error) noexcept;
    // Bytes waiting to be read; 0 when that cannot be told.
    int32_t WaitingOrNone() const noexcept;
    // Drops what waits in both directions; a failure is of no consequence.
    void Discard() noexcept;
    // 0 while the line's state can still be read, else the error number.
    int LineStateError() const noexcept;
    // The frames the receiver took with a framing or a parity error since
    // the device was opened, where its driver counts them (a real UART on
    // Linux); false where it does not (a pseudo-terminal, most USB adapters,
    // Windows).
    bool ErrorCounts(uint32_t& framing, uint32_t& parity) const noexcept;

private:
#ifdef _WIN32
    struct Io; // the handle and its overlapped transfers (serial_device_win32.cpp)
    std::unique_ptr<Io> io_;
#else
    int fd_ = -1;
#endif
};

} // namespace veltris
