/*
 * Plays the scale's end of the program's serial line: it opens that end, names the device for the
 * program and carries raw bytes both ways. On Windows each object borrows a COM pair from a shared
 * list guarded by a mutex and gives it back when destroyed; elsewhere it opens a pseudo-terminal
 * of its own. Send runs the Qt event loop while a write is held up, so a program in the same
 * thread can read, whereas Receive and Drain only wait. WaitUntil and Pump run that loop for tests
 * that expect the program to react.
 */
#include "pty_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdint>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>
#else
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>
#endif

namespace testing_support {

#ifdef _WIN32

namespace {

struct ComPair {
    std::string program, scale;
    bool taken = false;
};

// The pairs VELTRIS_TEST_COM_PAIRS names, read once; which are taken, and
// where the search for a free one goes on (so that a pair just given back is
// the last to be used again: nothing of the last test can reach the next).
struct ComPairs {
    std::mutex mutex;
    std::vector<ComPair> pairs;
    size_t next = 0;
    // "COM11:COM21,COM12:COM22" gives two pairs, COM11 with COM21 and COM12 with COM22. An item
    // without a colon, or with nothing on one side of it, is passed over. An unset variable leaves
    // the list empty, which Pty() reports.
    ComPairs()
    {
        const char* list = std::getenv("VELTRIS_TEST_COM_PAIRS");
        std::string text = list ? list : "";
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find(',', at);
            if (end == std::string::npos)
                end = text.size();
            const std::string item = text.substr(at, end - at);
            const size_t colon = item.find(':');
            if (colon != std::string::npos && colon > 0 && colon + 1 < item.size())
                pairs.push_back({item.substr(0, colon), item.substr(colon + 1)});
            at = end + 1;
        }
    }
};

ComPairs& comPairs()
{
    static ComPairs all;
    return all;
}

HANDLE handleOf(void* h) { return static_cast<HANDLE>(h); }

std::wstring deviceOf(const std::string& name)
{
    // The device prefix is needed for ports above COM9. Widening char by char suits plain ASCII
    // names only.
    return L"\\\\.\\" + std::wstring(name.begin(), name.end());
}

// Bytes waiting on the scale side.
DWORD waitingOn(HANDLE h)
{
    DWORD errors = 0;
    COMSTAT stat{};
    if (!ClearCommError(h, &errors, &stat))
        throw std::runtime_error("the scale side of the COM pair failed: " + std::to_string(GetLastError()));
    return stat.cbInQue;
}

} // namespace

Pty::Pty()
{
    ComPairs& all = comPairs();
    {
        std::lock_guard lock(all.mutex);
        if (all.pairs.empty())
            throw std::runtime_error("no COM pairs for the tests: VELTRIS_TEST_COM_PAIRS is not set");
        // The search starts at `next` and wraps round. With three pairs, next = 2 and pair 2
        // taken, i = 0 looks at pair 2 and i = 1 at pair 0, which is chosen if free.
        size_t i = 0;
        for (; i < all.pairs.size(); ++i)
            if (!all.pairs[(all.next + i) % all.pairs.size()].taken)
                break;
        if (i == all.pairs.size())
            throw std::runtime_error("every COM pair of VELTRIS_TEST_COM_PAIRS is in use");
        pair_ = (all.next + i) % all.pairs.size();
        // This may equal the size of the list; the modulo in the next search brings it back to 0.
        all.next = pair_ + 1;
        // Marked under the lock, before the port is opened, so that no other Pty picks the same
        // pair. If opening fails, the code below must clear the mark itself, because the
        // destructor does not run for a constructor that throws.
        all.pairs[pair_].taken = true;
        device_ = all.pairs[pair_].program;
    }
    const std::string scale = all.pairs[pair_].scale;
    HANDLE h = CreateFileW(deviceOf(scale).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    // Manual reset: a wait that sees the event signalled leaves it so for the later result call.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // Raw 8N1 at a high rate, no flow control of any kind; reads return at
    // once, writes wait as long as it takes (Send runs the event loop
    // meanwhile).
    COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 0};
    const bool ready = h != INVALID_HANDLE_VALUE && event && GetCommState(h, &dcb);
    if (ready) {
        dcb.BaudRate = 115200;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fParity = FALSE;
        dcb.fOutxCtsFlow = dcb.fOutxDsrFlow = dcb.fDsrSensitivity = FALSE;
        dcb.fOutX = dcb.fInX = dcb.fErrorChar = dcb.fNull = dcb.fAbortOnError = FALSE;
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
    }
    if (!ready || !SetCommState(h, &dcb) || !SetCommTimeouts(h, &timeouts) ||
        !PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR)) {
        // Read before the handles are closed, since those calls may change the last error.
        const DWORD e = GetLastError();
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        if (event)
            CloseHandle(event);
        std::lock_guard lock(all.mutex);
        all.pairs[pair_].taken = false;
        throw std::runtime_error("the scale side " + scale + " of the COM pair cannot be opened: " + std::to_string(e));
    }
    scale_ = h;
    event_ = event;
}

Pty::~Pty()
{
    // The port is closed before the pair is marked free: it was opened without sharing, so the
    // next user could not open it while this handle lives.
    CloseHandle(handleOf(scale_));
    CloseHandle(handleOf(event_));
    ComPairs& all = comPairs();
    std::lock_guard lock(all.mutex);
    all.pairs[pair_].taken = false;
}

void Pty::Send(const std::string& bytes)
{
    if (bytes.empty())
        return;
    OVERLAPPED ov{};
    ov.hEvent = handleOf(event_);
    if (!WriteFile(handleOf(scale_), bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &ov) &&
        GetLastError() != ERROR_IO_PENDING)
        throw std::runtime_error("COM pair write failed: " + std::to_string(GetLastError()));
    // The line is full until the program reads: its receive events need the
    // event loop, so it runs while the test waits.
    QElapsedTimer clock;
    clock.start();
    while (WaitForSingleObject(ov.hEvent, 5) == WAIT_TIMEOUT) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (clock.elapsed() > 30000) {
            // The system uses `ov` until the transfer has ended, and it lives on this stack frame.
            // So the cancelled write is waited for before the exception unwinds it.
            CancelIoEx(handleOf(scale_), &ov);
            WaitForSingleObject(ov.hEvent, INFINITE);
            throw std::runtime_error("COM pair write did not end in 30 s");
        }
    }
    DWORD written = 0;
    if (!GetOverlappedResult(handleOf(scale_), &ov, &written, FALSE) || written != bytes.size())
        throw std::runtime_error("COM pair write failed: " + std::to_string(GetLastError()));
}

std::string Pty::Receive(size_t bytes, int timeoutMs)
{
    std::string out;
    QElapsedTimer clock;
    clock.start();
    while (out.size() < bytes && clock.elapsed() < timeoutMs) {
        // Only what is there is asked for: a read of an empty line would
        // wait for bytes under Wine.
        const DWORD waiting = std::min<DWORD>(waitingOn(handleOf(scale_)), 4096);
        if (waiting == 0) {
            Sleep(20);
            continue;
        }
        char buf[4096];
        OVERLAPPED ov{};
        ov.hEvent = handleOf(event_);
        DWORD n = 0;
        // `waiting` is at most 4096, the size of buf. The TRUE makes the result call wait for the
        // end of the read, so buf and ov are not left in use.
        if ((!ReadFile(handleOf(scale_), buf, waiting, nullptr, &ov) && GetLastError() != ERROR_IO_PENDING) ||
            !GetOverlappedResult(handleOf(scale_), &ov, &n, TRUE))
            throw std::runtime_error("COM pair read failed: " + std::to_string(GetLastError()));
        out.append(buf, n);
    }
    return out;
}

#else

Pty::Pty()
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal");
    device_ = ptsname(master_);
    // Without blocking, a full line makes write return EAGAIN, so Send can run the event loop, and
    // an empty one lets Receive keep to its time limit.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

Pty::~Pty() { HangUp(); }

void Pty::HangUp()
{
    if (master_ >= 0)
        close(master_);
    // Marks the line as closed, so the destructor does not close the descriptor again after a test
    // has called HangUp.
    master_ = -1;
}

void Pty::Send(const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // A write may take only part: if 4 of 10 bytes go, the next one starts at byte 4 with 6
        // left.
        ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            throw std::runtime_error("pty write failed");
        // The line is full until the program reads: its receive events need
        // the event loop, so it runs while the test waits.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        pollfd p{master_, POLLOUT, 0};
        poll(&p, 1, 5);
    }
}

std::string Pty::Receive(size_t bytes, int timeoutMs)
{
    std::string out;
    QElapsedTimer clock;
    clock.start();
    // The result is shorter than `bytes` when time runs out and may be longer, since each read
    // takes up to 4096: asked for 3 with 10 waiting, it can return all 10.
    while (out.size() < bytes && clock.elapsed() < timeoutMs) {
        char buf[4096];
        ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
            continue;
        }
        // Failed reads are treated like an empty line and tried again until the time is up.
        pollfd p{master_, POLLIN, 0};
        poll(&p, 1, 20);
    }
    return out;
}

#endif

std::string Pty::Drain(int waitMs)
{
    // SIZE_MAX bytes never come, so this takes the whole of waitMs even when data is there at
    // once.
    return Receive(SIZE_MAX, waitMs);
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // limit of 0, and one met during the last round still counts.
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void Pump(int ms)
{
    // The condition never holds, so the loop runs until the time has passed.
    WaitUntil([] { return false; }, ms);
}

} // namespace testing_support
