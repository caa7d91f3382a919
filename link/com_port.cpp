#include "link/com_port.h"

#include "platform/dialogs.h"
#include "link/serial_form.h"
#include "platform/syserror.h"

#include <QMetaObject>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>
#include <utility>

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

void TComPort::ResolvePorts() { ports_ = veltris::ResolvePorts(static_cast<int>(TPortType::COM8) + 1); }

PortDevice TComPort::portDevice() const
{
    if (ports_.empty())
        ports_ = veltris::ResolvePorts(static_cast<int>(TPortType::COM8) + 1);
    return LookUpPort(ports_, settings_.Port);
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

template <typename T>
void TComPort::storeAndApply(T& setting, T value)
{
    if (value == setting)
        return;
    setting = value;
    applyLineIfOpen();
}

void TComPort::SetBaudRate(TBaudRate value) { storeAndApply(settings_.BaudRate, value); }
void TComPort::SetStopBits(TStopBits value) { storeAndApply(settings_.StopBits, value); }
void TComPort::SetDataBits(TDataBits value) { storeAndApply(settings_.DataBits, value); }
void TComPort::SetParityBits(TParityBits value) { storeAndApply(settings_.Parity, value); }

void TComPort::ApplyLineSettings() { applyLineIfOpen(); }

void TComPort::OpenChannel()
{
    refuseInsideReceiveEvent("opened");
    if (IsOpen())
        return;
    const PortDevice port = portDevice();
    // A device the port must not reach (the system console by the default
    // name, a link out of the device root) is refused with the reason's error.
    if (port.refusal != PortRefusal::None)
        throw EComPort(ComErrorCode::OpenPort, RefusalError(port.refusal));
    device_.Open(port.path);
    openedPath_ = port.path;
    openedIdentity_ = IdentityOf(port.path);
    try {
        device_.ApplyLine(settings_, fixed_);
        device_.ApplyTimeouts(fixed_);
        device_.ApplyBuffers();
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

int32_t TComPort::ReadReceived(std::string& text, int32_t count, std::vector<ArrivalMark>* arrivals)
{
    if (!IsOpen())
        throw EComPort(ComErrorCode::ReadFile, winerr::InvalidHandle);
    text.clear();
    if (arrivals)
        arrivals->clear();
    if (count <= 0)
        return 0;
    {
        std::lock_guard lock(heldMutex_);
        const size_t fromHeld = std::min(static_cast<size_t>(count), heldEnd_ - heldBegin_);
        text.assign(held_.get() + heldBegin_, fromHeld);
        heldBegin_ += fromHeld;
        if (fromHeld > 0) {
            const uint64_t end = heldGiven_ + fromHeld;
            if (arrivals && !heldMarks_.empty()) {
                arrivals->push_back({0, heldMarks_.front().time});
                for (size_t k = 1; k < heldMarks_.size() && heldMarks_[k].position < end; ++k)
                    arrivals->push_back({static_cast<size_t>(heldMarks_[k].position - heldGiven_), heldMarks_[k].time});
            }
            heldGiven_ = end;
            size_t spent = 0;
            while (spent + 1 < heldMarks_.size() && heldMarks_[spent + 1].position <= heldGiven_)
                ++spent;
            heldMarks_.erase(heldMarks_.begin(), heldMarks_.begin() + static_cast<std::ptrdiff_t>(spent));
        }
        if (heldBegin_ == heldEnd_) {
            heldBegin_ = heldEnd_ = 0;
            heldMarks_.clear();
        }
        if (text.size() < static_cast<size_t>(count)) {
            const size_t before = text.size();
            text += device_.Read(count - static_cast<int32_t>(text.size()));
            // Bytes the event thread had not taken yet have just come.
            if (arrivals && text.size() > before)
                arrivals->push_back({before, WallClock::now()});
        }
    }
    bytesReadInEvent_ += static_cast<int64_t>(text.size());
    return static_cast<int32_t>(text.size());
}

void TComPort::ShowSettingsDialog(QWidget* parent)
{
    refuseInsideReceiveEvent("reconfigured");
    // Resolved again as the dialog opens (an adapter plugged in since gets
    // its number), once, and shown in the dialog.
    ResolvePorts();
    TSerialFrm form(ports_, parent);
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
    try {
        stop_ = std::make_unique<StopSignal>();
    } catch (...) {
        device_.Close();
        throw;
    }
    ++generation_;
    handoff_->Reset();
    if (!held_)
        held_ = std::make_unique_for_overwrite<char[]>(kHoldMax);
    heldBegin_ = heldEnd_ = 0; // nothing of an earlier channel is kept
    heldMarks_.clear();
    heldTaken_ = heldGiven_ = 0;
    try {
        thread_ = std::thread([this, stop = stop_.get()] { eventThread(*stop); });
    } catch (const std::system_error& e) {
        // No thread (too many, or no memory): nothing of the open is kept.
        handoff_->WorkerFinished();
        stop_.reset();
        device_.Close();
        throw EComPort(ComErrorCode::OpenPort, ErrorFromStdErrno(e.code().value()));
    }
}

void TComPort::stopEventThread()
{
    if (!thread_.joinable())
        return;
    stop_->Raise();
    // A hand-off already under way is finished (its bytes reach the
    // transcript) before the thread is gone.
    handoff_->WaitForWorker();
    thread_.join();
    stop_.reset();
}

namespace {
using Clock = RxPacer::Clock;

std::chrono::nanoseconds waitOf(Clock::duration d)
{
    return std::max(std::chrono::duration_cast<std::chrono::nanoseconds>(d), std::chrono::nanoseconds(0));
}

} // namespace

size_t TComPort::heldCount()
{
    std::lock_guard lock(heldMutex_);
    return heldEnd_ - heldBegin_;
}

int TComPort::takeFromDevice()
{
    std::lock_guard lock(heldMutex_);
    if (heldBegin_ > 0 && heldEnd_ == kHoldMax) {
        std::memmove(held_.get(), held_.get() + heldBegin_, heldEnd_ - heldBegin_);
        heldEnd_ -= heldBegin_;
        heldBegin_ = 0;
    }
    const size_t before = heldEnd_;
    const int error = device_.TakeInto(held_.get(), kHoldMax, heldEnd_);
    if (heldEnd_ > before) {
        // The time the bytes arrived, as near as the thread knows it: they
        // are read as soon as the device wakes it, or within a frame of the
        // pacing while bytes stream in.
        const WallClock::time_point now = WallClock::now();
        if (heldMarks_.empty() || now - heldMarks_.back().time >= std::chrono::milliseconds(1))
            heldMarks_.push_back({heldTaken_, now});
        heldTaken_ += heldEnd_ - before;
    }
    return error;
}

bool TComPort::gather(const StopSignal& stop, bool& gone, int& readError, RxPacer& pacer, bool takenAlready)
{
    for (;;) {
        if (!std::exchange(takenAlready, false))
            readError = takeFromDevice();
        if (readError || gone)
            return true;
        const Clock::time_point now = Clock::now();
        pacer.SetWatched(Watched());
        if (pacer.HandOffNow(now, heldCount()))
            return true;
        const auto wait = waitOf(std::min(pacer.Due(), now + RxPacer::kLongestBlindSleep) - now);
        // A trickle (a scale's lines) waits in the device until the hand-off
        // is due, and is then taken in one read: one wake-up per hand-off
        // instead of one per line. A burst is taken as it comes, so that the
        // device's buffer never fills while the thread sleeps.
        const bool trickle = !pacer.ReadOn(heldCount());
        int error = 0;
        const Wake w = trickle ? stop.Wait(wait, error) : device_.Wait(stop, wait, error);
        if (w == Wake::Failed)
            return true; // the next wait reports it
        if (w == Wake::Stop)
            return false;
        gone = gone || w == Wake::Gone;
        // A timeout: what came meanwhile is taken at the top, and goes if the
        // hand-off is due by then.
    }
}

void TComPort::eventThread(const StopSignal& stop)
{
    // Named, so that the thread shows as the channel's in top, a debugger
    // and the benchmark.
    NameThisThread("veltris-rx");
    RxPacer pacer(kHoldMax);
    for (;;) {
        const Clock::time_point waitBegan = Clock::now();
        const RxPacer::Wait next = pacer.Next(waitBegan, heldCount());
        const bool backOff = next == RxPacer::Wait::BackOff;
        const bool heldLeft = next == RxPacer::Wait::OfferHeld;
        bool takenAlready = false;
        if (next == RxPacer::Wait::Rest) {
            int error = 0;
            if (stop.Wait(waitOf(pacer.RestEnd() - waitBegan), error) == Wake::Stop) {
                device_.Discard();
                break;
            }
            // After the rest a stream's bytes wait in the device: taken at
            // once, without a poll that would only say they are there. A
            // quiet line finds nothing, and waits for the device below.
            takenAlready = takeFromDevice() == 0 && heldCount() > 0;
        }
        // When the last event left bytes unread, only wait for news briefly
        // instead of waking at once for the same bytes again.
        int error = 0;
        const Wake w = takenAlready ? Wake::Data
                       : backOff    ? stop.Wait(RxPacer::kBackOff, error)
                                    : device_.Wait(stop, heldLeft ? std::optional(std::chrono::nanoseconds(0)) : kNoLimit,
                                                error);
        if (w == Wake::Again)
            continue;
        if (w == Wake::Failed) {
            // The wait itself failed: the channel can no longer be watched,
            // which is a failure of the device like a hang-up.
            handoff_->Run([&] {
                deviceFailed(generation_,
                             std::make_exception_ptr(EComPort(ComErrorCode::ClearCommError, error)));
            });
            break;
        }
        if (w == Wake::Stop) {
            device_.Discard(); // what still waits is discarded
            break;
        }
        bool news = w == Wake::Data || w == Wake::Gone;
        bool gone = w == Wake::Gone;
        if (backOff)
            pacer.BackedOff();
        if ((backOff || heldLeft) && heldCount() > 0)
            news = true;
        if (!news)
            continue;
        int readError = 0;
        pacer.Begin(waitBegan, next == RxPacer::Wait::Rest);
        if (!gather(stop, gone, readError, pacer, takenAlready)) {
            device_.Discard();
            break;
        }
        const size_t heldAtHandoff = heldCount();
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
                handleLineEvent(gone, readError);
            } catch (...) {
                // Whatever failed is reported with its own text.
                failed = true;
                deviceFailed(generation_, std::current_exception());
            }
            taken = bytesReadInEvent_;
        });
        const Clock::time_point handedOff = Clock::now();
        if (failed)
            break;
        // Bytes still waiting that the handler left unread would wake the
        // thread at once again: it backs off instead.
        const bool leftUnread = taken == 0 && (heldCount() > 0 || device_.WaitingOrNone() > 0);
        pacer.HandedOff(handedOff, heldAtHandoff, leftUnread);
    }
    handoff_->WorkerFinished();
}

bool TComPort::OpenedDeviceBack() const
{
    return DevicePresent() && SameDevice(openedIdentity_, IdentityOf(DevicePath()));
}

// Runs on the user-interface thread, inside the hand-off.
void TComPort::handleLineEvent(bool gone, int readError)
{
    const auto held = static_cast<int32_t>(heldCount());
    if (readError || gone) {
        // The other side went away (an adapter unplugged, a hang-up) or the
        // device failed a read. What was taken or can still be read goes to
        // the transcript first; then the failure is reported.
        const int32_t waiting = device_.WaitingOrNone();
        if (held + waiting > 0 && OnRxChar)
            OnRxChar(held + waiting);
        if (readError)
            throw EComPort(ComErrorCode::ReadFile, readError);
        const int e = device_.LineStateError();
        throw EComPort(ComErrorCode::ClearCommError, e ? e : winerr::DeviceNotConnected);
    }
    const int32_t count = held + device_.Waiting();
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
        } catch (const EComPort& e) {
            // The read or the look at the line failing is the device gone.
            const bool lost = e.Code() == ComErrorCode::ClearCommError || e.Code() == ComErrorCode::ReadFile;
            OnDeviceFailure(lost ? End::DeviceLost : End::DeviceFailed, e);
        } catch (const Exception& e) {
            OnDeviceFailure(End::DeviceFailed, e);
        } catch (const std::exception& e) {
            OnDeviceFailure(End::DeviceFailed, Exception(e.what()));
        } catch (...) {
            OnDeviceFailure(End::DeviceFailed, Exception("Unknown error"));
        }
    }, Qt::QueuedConnection);
}

} // namespace veltris
