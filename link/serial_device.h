// The serial device under the channel: a POSIX terminal device (a serial port,
// a USB adapter or a pseudo-terminal) opened exclusively and in raw mode.
// Every failure is raised as EComPort with the code of the step that failed.
#pragma once

#include "link/link_settings.h"
#include "link/termios2_linux.h"

#include <cstdint>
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
    int Fd() const { return fd_; }

    void ApplyLine(const LinkSettings& settings, const FixedChannelParameters& fixed);
    void ApplyTimeouts(const FixedChannelParameters& fixed);
    void ApplyBuffers(const FixedChannelParameters& fixed);

    // Bytes waiting to be read.
    int32_t Waiting() const;
    // Reads at most `count` bytes that have already arrived; never waits.
    std::string Read(int32_t count);
    // Writes, waiting at most `timeoutMs` in all; returns the bytes written.
    int32_t Write(const std::string& bytes, uint32_t timeoutMs);
    // Drops what waits in both directions.
    void Purge();

private:
    int fd_ = -1;
};

} // namespace veltris
