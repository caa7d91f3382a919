#include "link/serial_device.h"

#include "platform/errors.h"
#include "link/port_map.h"
#include "platform/syserror.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <linux/serial.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace veltris {

namespace {
[[noreturn]] void fail(ComErrorCode code, int e) { throw EComPort(code, WinErrorFromErrno(e)); }

timespec timespecOf(std::chrono::nanoseconds d)
{
    const auto ns = d.count() < 0 ? 0 : d.count();
    return {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}
} // namespace

std::string DevicePathFor(TPortType port) { return ResolvePort(port).path; }

termios2::RawLine BuildLineConfig(const LinkSettings& s, const FixedChannelParameters& fixed)
{
    termios2::RawLine line;
    // Raw bytes in both directions; parity is not checked on input (a byte with
    // a parity error is passed on as it came) and no byte is translated.
    line.iflag = 0;
    if (fixed.ParityCheck)
        line.iflag |= INPCK;
    if (fixed.XonXoffOut)
        line.iflag |= IXON;
    if (fixed.XonXoffIn)
        line.iflag |= IXOFF;
    line.oflag = 0;
    line.lflag = 0;
    line.cflag = CREAD | CLOCAL;
    if (fixed.OutCTSFlow)
        line.cflag |= CRTSCTS;
    static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    line.cflag |= sizes[static_cast<int>(s.DataBits)];
    switch (s.StopBits) {
    case TStopBits::sbOneStopBit: break;
    case TStopBits::sbTwoStopBits: line.cflag |= CSTOPB; break;
    case TStopBits::sbOne5StopBits:
        // A UART sends 1.5 stop bits when asked for two with 5 data bits.
        if (s.DataBits != TDataBits::dbFive)
            throw EComPort(ComErrorCode::SetState, winerr::InvalidParameter);
        line.cflag |= CSTOPB;
        break;
    }
    switch (s.Parity) {
    case TParityBits::prNone: break;
    case TParityBits::prOdd: line.cflag |= PARENB | PARODD; break;
    case TParityBits::prEven: line.cflag |= PARENB; break;
    case TParityBits::prMark: line.cflag |= PARENB | CMSPAR | PARODD; break;
    case TParityBits::prSpace: line.cflag |= PARENB | CMSPAR; break;
    }
    line.ispeed = line.ospeed = BaudRateValue(s.BaudRate);
    line.vmin = 1;
    line.vtime = 0;
    return line;
}

StopSignal::StopSignal() : native_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (native_ < 0)
        throw EComPort(ComErrorCode::OpenPort, WinErrorFromErrno(errno));
}

StopSignal::~StopSignal() { ::close(static_cast<int>(native_)); }

void StopSignal::Raise() noexcept
{
    uint64_t one = 1;
    if (::write(static_cast<int>(native_), &one, sizeof one) < 0) {
    }
}

Wake StopSignal::Wait(std::optional<std::chrono::nanoseconds> timeout, int& error) const noexcept
{
    pollfd fds{static_cast<int>(native_), POLLIN, 0};
    const timespec limit = timespecOf(timeout.value_or(std::chrono::nanoseconds(0)));
    const int r = ppoll(&fds, 1, timeout ? &limit : nullptr, nullptr);
    if (r < 0) {
        if (errno == EINTR)
            return Wake::Again;
        error = WinErrorFromErrno(errno);
        return Wake::Failed;
    }
    return r > 0 ? Wake::Stop : Wake::Timeout;
}

void NameThisThread(const char* name) noexcept { pthread_setname_np(pthread_self(), name); }

SerialDevice::SerialDevice() = default;

SerialDevice::~SerialDevice() { Close(); }

bool SerialDevice::IsOpen() const { return fd_ >= 0; }

void SerialDevice::Open(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        // A port held exclusively by another opener reads as "access denied".
        throw EComPort(ComErrorCode::OpenPort,
                       e == EBUSY ? winerr::AccessDenied : WinErrorFromErrno(e));
    }
    // TIOCEXCL keeps out other openers that are not root; the lock keeps out
    // every other program that locks too, root included.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        ::close(fd);
        throw EComPort(ComErrorCode::OpenPort,
                       e == EWOULDBLOCK ? winerr::AccessDenied : WinErrorFromErrno(e));
    }
    if (!isatty(fd)) {
        ::close(fd);
        throw EComPort(ComErrorCode::OpenPort, winerr::InvalidFunction);
    }
    ioctl(fd, TIOCEXCL);
    fd_ = fd;
}

void SerialDevice::Close()
{
    if (fd_ < 0)
        return;
    ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
}

void SerialDevice::ApplyLine(const LinkSettings& settings, const FixedChannelParameters& fixed)
{
    termios2::RawLine line = BuildLineConfig(settings, fixed);
    if (int e = termios2::Set(fd_, line))
        fail(ComErrorCode::SetState, e);
    // DTR and RTS held inactive where the device has modem lines; a
    // pseudo-terminal has none, which is no failure.
    int lines = TIOCM_DTR | TIOCM_RTS;
    int set = (fixed.DtrEnabled ? TIOCM_DTR : 0) | (fixed.RtsEnabled ? TIOCM_RTS : 0);
    if (ioctl(fd_, TIOCMBIC, &lines) == 0 && set)
        ioctl(fd_, TIOCMBIS, &set);
}

void SerialDevice::ApplyTimeouts(const FixedChannelParameters&)
{
    // Reads never wait (the device is non-blocking); writes are limited by
    // Write's own deadline. All that can fail here is a device gone bad.
    if (fcntl(fd_, F_GETFL) < 0)
        fail(ComErrorCode::SetTimeouts, errno);
}

void SerialDevice::ApplyBuffers()
{
    // The kernel sizes its own queues; start them empty.
    if (tcflush(fd_, TCIOFLUSH) != 0 && errno != ENOTTY)
        fail(ComErrorCode::SetupComm, errno);
}

int32_t SerialDevice::Waiting() const
{
    int n = 0;
    if (ioctl(fd_, FIONREAD, &n) != 0)
        fail(ComErrorCode::ClearCommError, errno);
    return n;
}

std::string SerialDevice::Read(int32_t count)
{
    std::string bytes;
    if (count <= 0)
        return bytes;
    bytes.resize(static_cast<size_t>(count));
    for (;;) {
        ssize_t n = ::read(fd_, bytes.data(), bytes.size());
        if (n >= 0) {
            bytes.resize(static_cast<size_t>(n));
            return bytes;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN) {
            bytes.clear();
            return bytes;
        }
        fail(ComErrorCode::ReadFile, errno);
    }
}

int32_t SerialDevice::Write(const std::string& bytes, uint32_t timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            fail(ComErrorCode::WriteFile, errno);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break; // time limit passed: the write ends with what went out
        pollfd p{fd_, POLLOUT, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno != EINTR)
            fail(ComErrorCode::WriteFile, errno);
        if (r > 0 && (p.revents & (POLLERR | POLLNVAL)))
            fail(ComErrorCode::WriteFile, EIO);
    }
    return static_cast<int32_t>(done);
}

void SerialDevice::Purge()
{
    if (tcflush(fd_, TCIOFLUSH) != 0)
        fail(ComErrorCode::PurgeComm, errno);
}

int SerialDevice::TakeInto(char* buffer, size_t room, size_t& taken) noexcept
{
    // A read hands over all that the terminal's line discipline holds, at
    // most 4 KiB (a flood's reads are 4095 bytes each); one that returns well
    // under that has found a reader that keeps up, and asking again at once
    // would only be told that nothing waits: one system call fewer per
    // hand-off on a steady line. What comes meanwhile wakes the next wait.
    constexpr size_t kKeptUp = 2048;
    while (taken < room) {
        const ssize_t n = ::read(fd_, buffer + taken, room - taken);
        if (n > 0) {
            taken += static_cast<size_t>(n);
            if (static_cast<size_t>(n) < kKeptUp)
                return 0;
            continue;
        }
        if (n == 0 || errno == EAGAIN)
            return 0;
        if (errno != EINTR)
            return WinErrorFromErrno(errno);
    }
    return 0;
}

Wake SerialDevice::Wait(const StopSignal& stop, std::optional<std::chrono::nanoseconds> timeout, int& error) noexcept
{
    pollfd fds[2] = {{static_cast<int>(stop.native_), POLLIN, 0}, {fd_, POLLIN, 0}};
    const timespec limit = timespecOf(timeout.value_or(std::chrono::nanoseconds(0)));
    const int r = ppoll(fds, 2, timeout ? &limit : nullptr, nullptr);
    if (r < 0) {
        if (errno == EINTR)
            return Wake::Again;
        error = WinErrorFromErrno(errno);
        return Wake::Failed;
    }
    if (r == 0)
        return Wake::Timeout;
    if (fds[0].revents != 0)
        return Wake::Stop;
    if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))
        return Wake::Gone;
    return fds[1].revents & POLLIN ? Wake::Data : Wake::Again;
}

int32_t SerialDevice::WaitingOrNone() const noexcept
{
    int n = 0;
    return ioctl(fd_, FIONREAD, &n) == 0 ? n : 0;
}

void SerialDevice::Discard() noexcept { tcflush(fd_, TCIOFLUSH); }

bool SerialDevice::ErrorCounts(uint32_t& framing, uint32_t& parity) const noexcept
{
    serial_icounter_struct counts{};
    if (ioctl(fd_, TIOCGICOUNT, &counts) != 0)
        return false;
    framing = static_cast<uint32_t>(counts.frame);
    parity = static_cast<uint32_t>(counts.parity);
    return true;
}

int SerialDevice::LineStateError() const noexcept
{
    termios2::RawLine line;
    const int e = termios2::Get(fd_, line);
    return e ? WinErrorFromErrno(e) : 0;
}


} // namespace veltris
