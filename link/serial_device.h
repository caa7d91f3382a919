// The serial device under the channel: a POSIX terminal device (a serial port,
// a USB adapter or a pseudo-terminal) opened exclusively and in raw mode.
// Every failure is raised as EComPort with the code of the step that failed.
#pragma once

#include "link/link_settings.h"
#include "link/termios2_linux.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace veltris {

// The device behind a port name (see port_map.h).
std::string DevicePathFor(TPortType port);

// The line configuration for the given settings and fixed parameters. Raises
// EComPort (code 7, 87) for a combination the line cannot carry: 1.5 stop bits
// exist only with 5 data bits.
termios2::RawLine BuildLineConfig(const LinkSettings& settings, const FixedChannelParameters& fixed);

class SerialDevice {
public:
    SerialDevice() = default;
    ~SerialDevice();
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    // Acquires the device for reading and writing, held exclusively.
    void Open(const std::string& path);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    void ApplyLine(const LinkSettings& settings, const FixedChannelParameters& fixed);
    // Reads never wait and writes keep their own deadline: this only checks
    // that the device is still good.
    void ApplyTimeouts();
    // Starts the kernel's queues (which size themselves) empty.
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
    // instead of raising: these never throw and return 0 or an errno value.
    //
    // Reads what has arrived into buffer[0, room), adding the bytes read to
    // `taken`, until nothing more waits or the room is full.
    int TakeInto(char* buffer, size_t room, size_t& taken) noexcept;
    // Waits until `stopFd` can be read, the device has news (bytes, a
    // hang-up, a failure: `revents`), or `timeout` has passed (nullptr: no
    // limit). Returns poll's count (0: time out), or -1 with errno set.
    int WaitWithStop(int stopFd, const timespec* timeout, bool& stop, short& revents) const noexcept;
    // Bytes waiting to be read; 0 when that cannot be told.
    int32_t WaitingOrNone() const noexcept;
    // Drops what waits in both directions; a failure is of no consequence.
    void Discard() noexcept;
    // 0 while the line's state can still be read, else the errno value.
    int LineStateError() const noexcept;

private:
    int fd_ = -1;
};

} // namespace veltris
