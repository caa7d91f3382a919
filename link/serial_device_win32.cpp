// The serial device on Windows: a COM port opened exclusively for overlapped
// transfers. Every call that can fail reports GetLastError() itself as the
// system error number.
//
// The event thread waits with WaitCommEvent(EV_RXCHAR) and the stop event
// together. Where a driver cannot wait for line events (Wine on a
// pseudo-terminal refuses modem-line events with ERROR_NOT_SUPPORTED and ends
// every EV_RXCHAR wait at once with ERROR_OPERATION_ABORTED while the line is
// idle) the device is watched by asking ClearCommError every few
// milliseconds instead, which costs next to nothing and never spins. A device
// that is really gone (an adapter pulled: every call fails) fails
// ClearCommError too, and is reported as gone either way.
#include "link/serial_device.h"

#include "link/port_map.h"
#include "platform/errors.h"
#include "platform/syserror.h"
#include "platform/win32_text.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace veltris {

namespace {

[[noreturn]] void fail(ComErrorCode code, DWORD e) { throw EComPort(code, static_cast<int>(e)); }
[[noreturn]] void failLast(ComErrorCode code) { fail(code, ::GetLastError()); }

// The device's own queues: large enough to carry a quarter of a minute at
// 38400 bit/s while the user-interface thread is busy (a long file load holds
// the receive events and the event thread with them), as the kernel's queue
// does on Linux. A driver takes it as a wish.
constexpr DWORD kInQueue = 64 * 1024;
constexpr DWORD kOutQueue = 4 * 1024;

// How often a device without event waits is asked whether bytes have come.
constexpr DWORD kPollMs = 10;
// WaitCommEvent ending this soon with ERROR_OPERATION_ABORTED on a sound
// device, this many times in a row, means the driver cannot wait for line
// events: the device is polled from then on.
constexpr ULONGLONG kQuickAbortMs = 50;
constexpr int kQuickAborts = 3;
// A transfer that should end at once (a read of bytes that are there, a
// cancelled one) and has not ended by then is given up.
constexpr DWORD kPromptMs = 500;

DWORD millisecondsOf(std::optional<std::chrono::nanoseconds> timeout)
{
    if (!timeout)
        return INFINITE;
    // Rounded up: a wait of a fraction of a millisecond must not become no
    // wait at all, which would spin.
    const auto ns = std::max<std::chrono::nanoseconds::rep>(timeout->count(), 0);
    const auto ms = (ns + 999'999) / 1'000'000;
    return static_cast<DWORD>(std::min<std::chrono::nanoseconds::rep>(ms, INFINITE - 1));
}

// One kind of overlapped transfer with its own manual-reset event.
struct Transfer {
    OVERLAPPED ov{};
    bool Create()
    {
        ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        return ov.hEvent != nullptr;
    }
    void Destroy()
    {
        if (ov.hEvent)
            ::CloseHandle(ov.hEvent);
        ov.hEvent = nullptr;
    }
    void Prepare()
    {
        HANDLE event = ov.hEvent;
        ov = OVERLAPPED{};
        ov.hEvent = event;
    }
};

// Ends a transfer started on `h`: waits for it at most `waitMs`, cancels it
// if it is still under way then, and gives the bytes it moved. Returns 0, or
// the error it ended with (a transfer cancelled after its time is no error:
// it ends with what it moved). `started` is what ReadFile/WriteFile returned.
DWORD finish(HANDLE h, Transfer& t, BOOL started, DWORD waitMs, DWORD& moved)
{
    moved = 0;
    if (!started) {
        const DWORD e = ::GetLastError();
        if (e != ERROR_IO_PENDING)
            return e;
    }
    bool cancelled = false;
    if (::WaitForSingleObject(t.ov.hEvent, waitMs) != WAIT_OBJECT_0) {
        ::CancelIoEx(h, &t.ov);
        cancelled = true;
    }
    if (cancelled && ::WaitForSingleObject(t.ov.hEvent, kPromptMs) != WAIT_OBJECT_0)
        return ERROR_OPERATION_ABORTED; // the driver would not let go of it
    DWORD n = 0;
    const BOOL ok = ::GetOverlappedResult(h, &t.ov, &n, FALSE);
    const DWORD e = ok ? 0 : ::GetLastError();
    moved = ok ? n : static_cast<DWORD>(t.ov.InternalHigh);
    if (!ok && !(cancelled && e == ERROR_OPERATION_ABORTED))
        return e;
    return 0;
}

bool given(HANDLE event) { return ::WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

// The claim on a port that every Veltris takes while it holds it, in every
// session: Windows' serial drivers let one opener in at a time by themselves,
// but Wine opens a port for any number of them. Null when another holds the
// claim; the claim is dropped with the handle (and with the process).
HANDLE claimPort(const std::string& path, bool& heldElsewhere)
{
    std::string name = path.rfind("\\\\.\\", 0) == 0 ? path.substr(4) : path;
    for (char& c : name)
        c = c == '\\' ? '/' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    HANDLE claim = ::CreateMutexW(nullptr, FALSE, Widen("Global\\veltris-port-" + name).c_str());
    heldElsewhere = claim && ::GetLastError() == ERROR_ALREADY_EXISTS;
    if (heldElsewhere) {
        ::CloseHandle(claim);
        return nullptr;
    }
    return claim; // null too when the system gave none: the driver still keeps others out
}

} // namespace

// ------------------------------------------------------------ stop signal

StopSignal::StopSignal() : native_(reinterpret_cast<std::intptr_t>(::CreateEventW(nullptr, TRUE, FALSE, nullptr)))
{
    if (!native_)
        failLast(ComErrorCode::OpenPort);
}

StopSignal::~StopSignal() { ::CloseHandle(reinterpret_cast<HANDLE>(native_)); }

void StopSignal::Raise() noexcept { ::SetEvent(reinterpret_cast<HANDLE>(native_)); }

Wake StopSignal::Wait(std::optional<std::chrono::nanoseconds> timeout, int& error) const noexcept
{
    switch (::WaitForSingleObject(reinterpret_cast<HANDLE>(native_), millisecondsOf(timeout))) {
    case WAIT_OBJECT_0: return Wake::Stop;
    case WAIT_TIMEOUT: return Wake::Timeout;
    default: error = static_cast<int>(::GetLastError()); return Wake::Failed;
    }
}

// ------------------------------------------------------------ the device

struct SerialDevice::Io {
    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE claim = nullptr;
    // Reads come from the event thread and the user-interface thread, one
    // after the other; writes from the user-interface thread; the event wait
    // from the event thread. Each kind has its own OVERLAPPED.
    std::mutex readMutex;
    Transfer read, write, wait;
    DWORD eventMask = 0;
    bool maskSet = false;
    bool waitPending = false;
    ULONGLONG waitBegan = 0;
    int quickAborts = 0;
    // The driver has no event wait: ClearCommError is asked instead.
    bool polling = false;
    // The error that showed the device gone, for LineStateError.
    DWORD goneError = 0;

    ~Io()
    {
        if (claim)
            ::CloseHandle(claim);
        read.Destroy();
        write.Destroy();
        wait.Destroy();
    }
};

std::string DevicePathFor(TPortType port) { return ResolvePort(port).path; }

void BuildLineConfig(const LinkSettings& s, const FixedChannelParameters& fixed, DCB& dcb)
{
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = BaudRateValue(s.BaudRate); // any rate: 14400 and 56000 as well
    // Raw bytes: parity is not checked (a byte with a parity error is passed
    // on as it came), NUL is kept, no byte is replaced, and an error does not
    // stop the line until it is cleared.
    dcb.fBinary = TRUE;
    dcb.fParity = fixed.ParityCheck ? TRUE : FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.fOutxCtsFlow = fixed.OutCTSFlow ? TRUE : FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = fixed.XonXoffOut ? TRUE : FALSE;
    dcb.fInX = fixed.XonXoffIn ? TRUE : FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    // Drivers refuse equal XON and XOFF characters even with XON/XOFF off.
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    // DTR and RTS held as the fixed parameters say (inactive).
    dcb.fDtrControl = fixed.DtrEnabled ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    dcb.fRtsControl = fixed.OutCTSFlow ? RTS_CONTROL_HANDSHAKE
                      : fixed.RtsEnabled ? RTS_CONTROL_ENABLE
                                         : RTS_CONTROL_DISABLE;
    dcb.ByteSize = static_cast<BYTE>(5 + static_cast<int>(s.DataBits));
    static constexpr BYTE parities[] = {NOPARITY, ODDPARITY, EVENPARITY, MARKPARITY, SPACEPARITY};
    dcb.Parity = parities[static_cast<int>(s.Parity)];
    switch (s.StopBits) {
    case TStopBits::sbOneStopBit: dcb.StopBits = ONESTOPBIT; break;
    case TStopBits::sbOne5StopBits:
        if (s.DataBits != TDataBits::dbFive)
            fail(ComErrorCode::SetState, ERROR_INVALID_PARAMETER);
        dcb.StopBits = ONE5STOPBITS;
        break;
    case TStopBits::sbTwoStopBits:
        // With 5 data bits a UART's "two" stop bits are 1.5 long, which is
        // what the driver must be asked for.
        dcb.StopBits = s.DataBits == TDataBits::dbFive ? ONE5STOPBITS : TWOSTOPBITS;
        break;
    }
}

void NameThisThread(const char* name) noexcept
{
    // Windows 10 1607 and later name threads; earlier ones go without.
    using SetName = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    if (auto set = reinterpret_cast<SetName>(
            reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription"))))
        set(::GetCurrentThread(), Widen(name).c_str());
}

SerialDevice::SerialDevice() = default;

SerialDevice::~SerialDevice() { Close(); }

bool SerialDevice::IsOpen() const { return io_ && io_->handle != INVALID_HANDLE_VALUE; }

void SerialDevice::Open(const std::string& path)
{
    auto io = std::make_unique<Io>();
    if (!io->read.Create() || !io->write.Create() || !io->wait.Create())
        failLast(ComErrorCode::OpenPort);
    bool heldElsewhere = false;
    io->claim = claimPort(path, heldElsewhere);
    if (heldElsewhere)
        fail(ComErrorCode::OpenPort, ERROR_ACCESS_DENIED);
    HANDLE h = ::CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = ::GetLastError();
        // A port another program holds reads as "access denied", as Windows'
        // own serial driver says it.
        fail(ComErrorCode::OpenPort, e == ERROR_SHARING_VIOLATION ? ERROR_ACCESS_DENIED : e);
    }
    // Something that is no serial port (a file, a pipe) is not one to open.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(h, &dcb)) {
        ::CloseHandle(h);
        fail(ComErrorCode::OpenPort, ERROR_INVALID_FUNCTION);
    }
    io->handle = h;
    io_ = std::move(io);
}

void SerialDevice::Close()
{
    if (!IsOpen())
        return;
    Io& io = *io_;
    bool settled = true;
    if (io.waitPending) {
        // The wait's OVERLAPPED and mask are written when it ends: it must
        // have ended before they go.
        ::CancelIoEx(io.handle, &io.wait.ov);
        settled = ::WaitForSingleObject(io.wait.ov.hEvent, kPromptMs) == WAIT_OBJECT_0;
    }
    ::CloseHandle(io.handle);
    io.handle = INVALID_HANDLE_VALUE;
    if (io.claim)
        ::CloseHandle(io.claim);
    io.claim = nullptr;
    if (!settled) {
        // A driver that never ended the wait, not even on close, may still
        // write into it: the little it holds is left to it.
        (void)io_.release();
        return;
    }
    io_.reset();
}

void SerialDevice::ApplyLine(const LinkSettings& settings, const FixedChannelParameters& fixed)
{
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(io_->handle, &dcb))
        failLast(ComErrorCode::SetState);
    BuildLineConfig(settings, fixed, dcb);
    if (!::SetCommState(io_->handle, &dcb))
        failLast(ComErrorCode::SetState);
}

void SerialDevice::ApplyTimeouts(const FixedChannelParameters& fixed)
{
    // Reads return at once with what is there; a write may take the fixed
    // time per byte plus the constant (Write keeps the same deadline itself).
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = 0;
    t.WriteTotalTimeoutMultiplier = fixed.WriteTotalMultiplier;
    t.WriteTotalTimeoutConstant = fixed.WriteTotalConstant;
    if (!::SetCommTimeouts(io_->handle, &t))
        failLast(ComErrorCode::SetTimeouts);
}

void SerialDevice::ApplyBuffers()
{
    if (!::SetupComm(io_->handle, kInQueue, kOutQueue))
        failLast(ComErrorCode::SetupComm);
    if (!::PurgeComm(io_->handle, PURGE_RXCLEAR | PURGE_TXCLEAR))
        failLast(ComErrorCode::SetupComm);
}

int32_t SerialDevice::Waiting() const
{
    DWORD errors = 0;
    COMSTAT stat{};
    if (!::ClearCommError(io_->handle, &errors, &stat))
        failLast(ComErrorCode::ClearCommError);
    return static_cast<int32_t>(std::min<DWORD>(stat.cbInQue, INT32_MAX));
}

namespace {
// One read of at most `room` bytes of what has arrived. Only as many bytes as
// ClearCommError says are waiting are asked for: the read time limits make a
// read end at once with what is there, but Wine leaves a read of an empty
// queue pending until bytes come. Returns 0 or the error; `got` the bytes
// read (0 when nothing waits).
DWORD readSome(HANDLE h, Transfer& t, char* buffer, DWORD room, DWORD& got)
{
    got = 0;
    DWORD errors = 0;
    COMSTAT stat{};
    if (!::ClearCommError(h, &errors, &stat))
        return ::GetLastError();
    const DWORD want = std::min(room, stat.cbInQue);
    if (want == 0)
        return 0;
    t.Prepare();
    const BOOL started = ::ReadFile(h, buffer, want, nullptr, &t.ov);
    return finish(h, t, started, kPromptMs, got);
}
} // namespace

std::string SerialDevice::Read(int32_t count)
{
    std::string bytes;
    if (count <= 0)
        return bytes;
    bytes.resize(static_cast<size_t>(count));
    std::lock_guard lock(io_->readMutex);
    DWORD got = 0;
    if (const DWORD e = readSome(io_->handle, io_->read, bytes.data(), static_cast<DWORD>(count), got))
        fail(ComErrorCode::ReadFile, e);
    bytes.resize(got);
    return bytes;
}

int32_t SerialDevice::Write(const std::string& bytes, uint32_t timeoutMs)
{
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    size_t done = 0;
    while (done < bytes.size()) {
        const ULONGLONG now = ::GetTickCount64();
        if (now >= deadline)
            break; // time limit passed: the write ends with what went out
        Transfer& t = io_->write;
        t.Prepare();
        const DWORD part = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, MAXDWORD));
        const BOOL started = ::WriteFile(io_->handle, bytes.data() + done, part, nullptr, &t.ov);
        DWORD written = 0;
        if (const DWORD e = finish(io_->handle, t, started, static_cast<DWORD>(deadline - now), written))
            fail(ComErrorCode::WriteFile, e);
        done += written;
        if (written == 0 && ::GetTickCount64() < deadline)
            ::Sleep(1); // a driver that took nothing yet: no spinning meanwhile
    }
    return static_cast<int32_t>(done);
}

void SerialDevice::Purge()
{
    if (!::PurgeComm(io_->handle, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR))
        failLast(ComErrorCode::PurgeComm);
}

int SerialDevice::TakeInto(char* buffer, size_t room, size_t& taken) noexcept
{
    std::lock_guard lock(io_->readMutex);
    while (taken < room) {
        DWORD got = 0;
        const DWORD part = static_cast<DWORD>(std::min<size_t>(room - taken, MAXDWORD));
        if (const DWORD e = readSome(io_->handle, io_->read, buffer + taken, part, got))
            return static_cast<int>(e);
        if (got == 0)
            return 0;
        taken += got;
    }
    return 0;
}

Wake SerialDevice::Wait(const StopSignal& stop, std::optional<std::chrono::nanoseconds> timeout, int& error) noexcept
{
    Io& io = *io_;
    HANDLE stopEvent = reinterpret_cast<HANDLE>(stop.native_);
    const DWORD limit = millisecondsOf(timeout);
    const ULONGLONG began = ::GetTickCount64();

    // What the device holds now, as poll sees it: bytes already waiting are
    // news at once, and a device that cannot tell is gone.
    auto look = [&]() -> std::optional<Wake> {
        if (given(stopEvent))
            return Wake::Stop;
        DWORD errors = 0;
        COMSTAT stat{};
        if (!::ClearCommError(io.handle, &errors, &stat)) {
            io.goneError = ::GetLastError();
            return Wake::Gone;
        }
        if (stat.cbInQue > 0)
            return Wake::Data;
        return std::nullopt;
    };
    if (auto now = look())
        return *now;

    // A wait the driver ended without an event: Wine's way on a
    // pseudo-terminal, where the device is sound (ClearCommError works), or
    // a driver with no event wait at all; either way the device is polled
    // from then on. A device that is gone fails ClearCommError as well.
    auto refused = [&](DWORD e) -> Wake {
        DWORD errors = 0;
        COMSTAT stat{};
        if (!::ClearCommError(io.handle, &errors, &stat)) {
            io.goneError = ::GetLastError();
            return Wake::Gone;
        }
        if (e == ERROR_OPERATION_ABORTED) {
            if (::GetTickCount64() - io.waitBegan >= kQuickAbortMs)
                io.quickAborts = 0; // after a real wait: wait again
            else if (++io.quickAborts >= kQuickAborts)
                io.polling = true;
            return stat.cbInQue > 0 ? Wake::Data : Wake::Again;
        }
        if (e == ERROR_NOT_SUPPORTED || e == ERROR_INVALID_FUNCTION || e == ERROR_INVALID_PARAMETER) {
            io.polling = true;
            return stat.cbInQue > 0 ? Wake::Data : Wake::Again;
        }
        io.goneError = e;
        return Wake::Gone;
    };

    if (!io.polling && !io.maskSet) {
        if (::SetCommMask(io.handle, EV_RXCHAR))
            io.maskSet = true;
        else if (const Wake w = refused(::GetLastError()); w != Wake::Again || !io.polling)
            return w;
    }

    if (!io.polling) {
        if (!io.waitPending) {
            io.wait.Prepare();
            io.eventMask = 0;
            io.waitBegan = ::GetTickCount64();
            // An event that has come is told by what the device holds:
            // one left from bytes already read is no news.
            if (::WaitCommEvent(io.handle, &io.eventMask, &io.wait.ov))
                return look().value_or(Wake::Again);
            const DWORD e = ::GetLastError();
            if (e != ERROR_IO_PENDING)
                return refused(e);
            io.waitPending = true;
        }
        const HANDLE both[2] = {stopEvent, io.wait.ov.hEvent};
        switch (::WaitForMultipleObjects(2, both, FALSE, limit)) {
        case WAIT_OBJECT_0: return Wake::Stop;
        case WAIT_OBJECT_0 + 1: {
            io.waitPending = false;
            DWORD n = 0;
            if (!::GetOverlappedResult(io.handle, &io.wait.ov, &n, FALSE))
                return refused(::GetLastError());
            io.quickAborts = 0;
            return look().value_or(Wake::Again);
        }
        case WAIT_TIMEOUT: return Wake::Timeout;
        default: error = static_cast<int>(::GetLastError()); return Wake::Failed;
        }
    }

    // Polling: a look every kPollMs, waking at once for the stop signal.
    for (;;) {
        const ULONGLONG spent = ::GetTickCount64() - began;
        if (limit != INFINITE && spent >= limit)
            return Wake::Timeout;
        const DWORD step = limit == INFINITE ? kPollMs : std::min<DWORD>(kPollMs, static_cast<DWORD>(limit - spent));
        switch (::WaitForSingleObject(stopEvent, step)) {
        case WAIT_OBJECT_0: return Wake::Stop;
        case WAIT_TIMEOUT: break;
        default: error = static_cast<int>(::GetLastError()); return Wake::Failed;
        }
        if (auto now = look())
            return *now;
    }
}

int32_t SerialDevice::WaitingOrNone() const noexcept
{
    DWORD errors = 0;
    COMSTAT stat{};
    if (!::ClearCommError(io_->handle, &errors, &stat))
        return 0;
    return static_cast<int32_t>(std::min<DWORD>(stat.cbInQue, INT32_MAX));
}

void SerialDevice::Discard() noexcept
{
    ::PurgeComm(io_->handle, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
}

bool SerialDevice::ErrorCounts(uint32_t&, uint32_t&) const noexcept
{
    // ClearCommError tells that an error happened, not how often.
    return false;
}

int SerialDevice::LineStateError() const noexcept
{
    DWORD errors = 0;
    COMSTAT stat{};
    if (!::ClearCommError(io_->handle, &errors, &stat))
        return static_cast<int>(::GetLastError());
    return static_cast<int>(io_->goneError);
}

} // namespace veltris
