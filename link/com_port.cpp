#include "link/com_port.h"

#include "platform/dialogs.h"
#include "link/serial_form.h"
#include "platform/syserror.h"

#include <QMetaObject>

#include <cerrno>
#include <exception>
#include <system_error>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace veltris {

TComPort::TComPort() : handoff_(std::make_unique<SyncHandoff>()) {}

TComPort::~TComPort()
{
    try {
        CloseChannel();
    } catch (...) {
    }
    stopEventThread();
    device_.Close();
}

void TComPort::applyLineIfOpen()
{
    if (IsOpen())
        device_.ApplyLine(settings_, fixed_);
}

void TComPort::refuseInsideReceiveEvent(const char* what) const
{
    if (inReceiveEvent_)
        throw Exception(std::string("The channel cannot be ") + what +
                        " while a receive event is being handled: the event thread waits for the handler.");
}

void TComPort::SetPort(TPortType value)
{
    refuseInsideReceiveEvent("moved to another port");
    if (value == settings_.Port)
        return;
    settings_.Port = value;
    if (IsOpen()) {
        CloseChannel();
        OpenChannel();
    }
}

void TComPort::SetBaudRate(TBaudRate value)
{
    if (value == settings_.BaudRate)
        return;
    settings_.BaudRate = value;
    applyLineIfOpen();
}

void TComPort::SetStopBits(TStopBits value)
{
    if (value == settings_.StopBits)
        return;
    settings_.StopBits = value;
    applyLineIfOpen();
}

void TComPort::SetDataBits(TDataBits value)
{
    if (value == settings_.DataBits)
        return;
    settings_.DataBits = value;
    applyLineIfOpen();
}

void TComPort::SetParityBits(TParityBits value)
{
    if (value == settings_.Parity)
        return;
    settings_.Parity = value;
    applyLineIfOpen();
}

void TComPort::ApplyLineSettings() { applyLineIfOpen(); }

void TComPort::OpenChannel()
{
    refuseInsideReceiveEvent("opened");
    if (IsOpen())
        return;
    const std::string path = DevicePath();
    device_.Open(path);
    openedPath_ = path;
    try {
        device_.ApplyLine(settings_, fixed_);
        device_.ApplyTimeouts(fixed_);
        device_.ApplyBuffers(fixed_);
    } catch (...) {
        device_.Close();
        throw;
    }
    startEventThread();
}

void TComPort::CloseChannel()
{
    refuseInsideReceiveEvent("closed");
    if (!IsOpen())
        return;
    device_.Purge();
    stopEventThread();
    device_.Close();
}

int32_t TComPort::SendText(const std::string& text)
{
    if (!IsOpen())
        throw EComPort(ComErrorCode::WriteFile, winerr::InvalidHandle);
    uint32_t limit = fixed_.WriteTotalMultiplier * static_cast<uint32_t>(text.size()) + fixed_.WriteTotalConstant;
    return device_.Write(text, limit);
}

int32_t TComPort::ReadReceived(std::string& text, int32_t count)
{
    if (!IsOpen())
        throw EComPort(ComErrorCode::ReadFile, winerr::InvalidHandle);
    text = device_.Read(count);
    bytesReadInEvent_ += static_cast<int64_t>(text.size());
    return static_cast<int32_t>(text.size());
}

void TComPort::ShowSettingsDialog(QWidget* parent)
{
    refuseInsideReceiveEvent("reconfigured");
    TSerialFrm form(parent);
    form.Preset(settings_);
    if (RunModal(form) != QDialog::Accepted)
        return;
    const LinkSettings chosen = form.Chosen();
    // Each step stores its value before applying it; a failure ends the
    // sequence and nothing is rolled back.
    SetPort(chosen.Port);
    SetBaudRate(chosen.BaudRate);
    SetStopBits(chosen.StopBits);
    SetDataBits(chosen.DataBits);
    StoreParityBits(chosen.Parity);
    ApplyLineSettings();
}

// ------------------------------------------------------------ event thread

void TComPort::startEventThread()
{
    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0) {
        int e = errno;
        device_.Close();
        throw EComPort(ComErrorCode::OpenPort, WinErrorFromErrno(e));
    }
    ++generation_;
    handoff_->Reset();
    try {
        thread_ = std::thread([this, fd = stopFd_] { eventThread(fd); });
    } catch (const std::system_error& e) {
        // No thread (too many, or no memory): nothing of the open is kept.
        handoff_->WorkerFinished();
        close(stopFd_);
        stopFd_ = -1;
        device_.Close();
        throw EComPort(ComErrorCode::OpenPort, WinErrorFromErrno(e.code().value()));
    }
}

void TComPort::stopEventThread()
{
    if (!thread_.joinable())
        return;
    uint64_t one = 1;
    if (write(stopFd_, &one, sizeof one) < 0) {
    }
    // A hand-off already under way is finished (its bytes reach the
    // transcript) before the thread is gone.
    handoff_->WaitForWorker();
    thread_.join();
    close(stopFd_);
    stopFd_ = -1;
}

namespace {
// Receive events for fewer bytes than this wait kGatherMs for more.
constexpr int kGatherBelow = 1024;
constexpr int kGatherMs = 3;
} // namespace

void TComPort::eventThread(int stopFd)
{
    // Named, so that the thread shows as the channel's in top, a debugger
    // and the benchmark.
    pthread_setname_np(pthread_self(), "veltris-rx");
    const int fd = device_.Fd();
    bool backOff = false;
    for (;;) {
        pollfd fds[2] = {{stopFd, POLLIN, 0}, {fd, POLLIN, 0}};
        // When the last event left bytes unread, only wait for news briefly
        // instead of waking at once for the same bytes again.
        int r = poll(fds, backOff ? 1 : 2, backOff ? 20 : -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            // The wait itself failed: the channel can no longer be watched,
            // which is a failure of the device like a hang-up.
            const int e = errno;
            handoff_->Run([&] {
                deviceFailed(generation_, std::make_exception_ptr(EComPort(ComErrorCode::ClearCommError,
                                                                           WinErrorFromErrno(e))));
            });
            break;
        }
        if (fds[0].revents) {
            tcflush(fd, TCIOFLUSH); // what still waits is discarded
            break;
        }
        if (backOff) {
            backOff = false;
            continue;
        }
        short revents = fds[1].revents;
        if (!revents)
            continue;
        if (revents == POLLIN) {
            // A few bytes at a time (a scale's line, a trickle): let them
            // gather for a moment, so that a steady stream costs one event per
            // few lines instead of one per line. A burst goes on at once.
            int waiting = 0;
            if (ioctl(fd, FIONREAD, &waiting) == 0 && waiting < kGatherBelow) {
                pollfd stop{stopFd, POLLIN, 0};
                if (poll(&stop, 1, kGatherMs) > 0) {
                    tcflush(fd, TCIOFLUSH);
                    break;
                }
            }
        }
        bool failed = false;
        int64_t taken = 0;
        handoff_->Run([&] {
            bytesReadInEvent_ = 0;
            try {
                struct InEvent {
                    bool& flag;
                    explicit InEvent(bool& f) : flag(f) { flag = true; }
                    ~InEvent() { flag = false; }
                } inEvent(inReceiveEvent_);
                handleLineEvent(revents);
            } catch (...) {
                // Whatever failed is reported with its own text.
                failed = true;
                deviceFailed(generation_, std::current_exception());
            }
            taken = bytesReadInEvent_;
        });
        if (failed)
            break;
        // Bytes still waiting that the handler left unread would wake the
        // thread at once again: wait a little for news instead.
        int waiting = 0;
        backOff = taken == 0 && ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0;
    }
    handoff_->WorkerFinished();
}

// Runs on the user-interface thread, inside the hand-off.
void TComPort::handleLineEvent(short revents)
{
    if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
        // The other side went away (an adapter unplugged, a hang-up). What
        // can still be read goes to the transcript first; then the device
        // can no longer tell how much waits.
        int waiting = 0;
        if (ioctl(device_.Fd(), FIONREAD, &waiting) == 0 && waiting > 0 && OnRxChar)
            OnRxChar(waiting);
        termios2::RawLine line;
        int e = termios2::Get(device_.Fd(), line);
        throw EComPort(ComErrorCode::ClearCommError,
                       e ? WinErrorFromErrno(e) : winerr::DeviceNotConnected);
    }
    int32_t count = device_.Waiting();
    if (OnRxChar)
        OnRxChar(count);
}

// Runs on the user-interface thread, inside the hand-off. The channel is shut
// once the hand-off has returned: the worker ends on its own.
void TComPort::deviceFailed(unsigned generation, std::exception_ptr failure)
{
    QMetaObject::invokeMethod(handoff_.get(), [this, generation, failure] {
        if (!IsOpen() || generation != generation_)
            return;
        stopEventThread();
        device_.Close();
        if (!OnDeviceFailure)
            return;
        try {
            std::rethrow_exception(failure);
        } catch (const Exception& e) {
            OnDeviceFailure(e);
        } catch (const std::exception& e) {
            OnDeviceFailure(Exception(e.what()));
        } catch (...) {
            OnDeviceFailure(Exception("Unknown error"));
        }
    }, Qt::QueuedConnection);
}

} // namespace veltris
