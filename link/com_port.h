// The serial channel to the scale: the five link settings (the only copy of
// them), the fixed channel parameters, the device while the channel is open,
// and the event thread that hands line events to the user-interface thread.
#pragma once

#include "platform/errors.h"
#include "platform/handoff.h"
#include "link/link_settings.h"
#include "link/port_map.h"
#include "link/arrival.h"
#include "link/rx_pacer.h"
#include "link/serial_device.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class QWidget;

namespace veltris {

class TComPort {
public:
    TComPort();
    ~TComPort();
    TComPort(const TComPort&) = delete;
    TComPort& operator=(const TComPort&) = delete;

    // Link settings. Assigning the value a setting holds does nothing. On an
    // open channel a new port moves the channel to it (close, then open); the
    // others are applied to the device at once and raise "SetCommState
    // function failed" when it refuses them (the value stays stored).
    TPortType Port() const { return settings_.Port; }
    void SetPort(TPortType value);
    TBaudRate BaudRate() const { return settings_.BaudRate; }
    void SetBaudRate(TBaudRate value);
    TStopBits StopBits() const { return settings_.StopBits; }
    void SetStopBits(TStopBits value);
    TDataBits DataBits() const { return settings_.DataBits; }
    void SetDataBits(TDataBits value);
    TParityBits ParityBits() const { return settings_.Parity; }
    // Stores the parity without applying it; ApplyLineSettings() applies it.
    void StoreParityBits(TParityBits value) { settings_.Parity = value; }
    void SetParityBits(TParityBits value);
    const LinkSettings& Settings() const { return settings_; }
    // On an open channel, applies every line setting to the device once.
    void ApplyLineSettings();

    bool IsOpen() const { return device_.IsOpen(); }
    // Counts the channel's openings: tells the bytes of one from the next.
    unsigned Opening() const { return generation_; }
    // Which device each port stands for is resolved (the map read, devices
    // present given numbers, the map written) on first use, at start, and
    // again when the settings dialog opens; the channel looks it up from
    // then on. Resolves now.
    void ResolvePorts();
    // The device the port stands for, as resolved.
    std::string DevicePath() const { return portDevice().path; }
    // Whether the port's device is there now: one stat, no scan, no write.
    bool DevicePresent() const { return veltris::DevicePresent(DevicePath()); }
    // The device the channel was last opened on.
    const std::string& OpenedPath() const { return openedPath_; }
    // Whether that device is at the port again: something is there, and it is
    // the same device by what identified it at the open (taken then: once a
    // device has gone, sysfs and its by-id name have gone with it). A path is
    // reused (the next adapter plugged in gets /dev/ttyUSB0, the next
    // terminal the pseudo-terminal's number), and another device there
    // belongs to someone else.
    bool OpenedDeviceBack() const;

    void OpenChannel();
    void CloseChannel();
    // One write of all bytes, waiting until done or the write time limit has
    // passed; returns the bytes written. Takes no hand-off while it waits.
    int32_t SendText(const std::string& text);
    // Reads at most `count` bytes that have already arrived (those the event
    // thread holds first, then those still in the device); never waits.
    // With `arrivals`, also when they arrived: where each read of the device
    // begins in `text` and the time of that read (the event thread's, for
    // the bytes it took).
    int32_t ReadReceived(std::string& text, int32_t count, std::vector<ArrivalMark>* arrivals = nullptr);
    // While held, no receive event is handled from the event loop: bytes wait
    // in the channel and arrive, in order, once released.
    void HoldEvents(bool held) { handoff_->Hold(held); }
    // Whether anyone watches the bytes as they arrive (a window that shows
    // them is on the screen). Unwatched, receive events come four times a
    // second at most instead of fifty, and nothing is lost or reordered.
    void SetWatched(bool watched) { watched_.store(watched, std::memory_order_relaxed); }
    bool Watched() const { return watched_.load(std::memory_order_relaxed); }
    // The settings dialog: modal; on OK the chosen settings are applied.
    void ShowSettingsDialog(QWidget* parent = nullptr);

    // Fired on the user-interface thread for each receive event, with the
    // number of bytes waiting (may be 0): those the event thread has taken
    // from the device for this event and those the device still holds. A
    // receive handler must never open, close or reconfigure the channel
    // (CloseChannel would wait for the event thread, which waits for the
    // handler): OpenChannel, CloseChannel, SetPort and the settings dialog
    // raise an error when called from one.
    std::function<void(int32_t count)> OnRxChar;
    // What ended the channel from inside a line event.
    enum class End {
        DeviceLost,  // the device went away (unplugged, switched off)
        DeviceFailed // any other failure, reported as it is
    };
    // A failure while handling a line event, and what it was. The channel is
    // closed by then.
    std::function<void(End how, const Exception&)> OnDeviceFailure;

    // Both events bound to a receiver for as long as the binding lives: as it
    // goes, they are unbound, so that a receiver on its way out is never
    // called (a window keeps its binding as its last member).
    class Binding {
    public:
        Binding() = default;
        explicit Binding(TComPort* port) : port_(port) {}
        Binding(Binding&& other) noexcept : port_(std::exchange(other.port_, nullptr)) {}
        Binding& operator=(Binding&& other) noexcept
        {
            std::swap(port_, other.port_);
            return *this;
        }
        ~Binding()
        {
            if (port_) {
                port_->OnRxChar = nullptr;
                port_->OnDeviceFailure = nullptr;
            }
        }

    private:
        TComPort* port_ = nullptr;
    };
    [[nodiscard]] Binding Bind(std::function<void(int32_t)> onRxChar,
                               std::function<void(End, const Exception&)> onFailure)
    {
        OnRxChar = std::move(onRxChar);
        OnDeviceFailure = std::move(onFailure);
        return Binding(this);
    }

private:
    PortDevice portDevice() const;
    void applyLineIfOpen();
    // A line setting's setter: a new value is stored, then applied to an
    // open channel.
    template <typename T>
    void storeAndApply(T& setting, T value);
    // Raises when called from inside a receive event (see OnRxChar).
    void refuseInsideReceiveEvent(const char* what) const;
    void startEventThread();
    void stopEventThread();
    void eventThread(const StopSignal& stop);
    // Event thread: takes from the device what a hand-off should carry (see
    // the .cpp); `gone` is set once the device hung up or failed;
    // `takenAlready`: the device was read just before. Returns false when the
    // channel is being closed.
    bool gather(const StopSignal& stop, bool& gone, int& readError, RxPacer& pacer, bool takenAlready);
    // Reads what the device has into the held bytes, up to kHoldMax; returns
    // 0 or the read's error.
    int takeFromDevice();
    size_t heldCount();
    void handleLineEvent(bool gone, int readError);
    void deviceFailed(unsigned generation, std::exception_ptr failure);

    LinkSettings settings_;
    // COM1 first; empty until first used.
    mutable std::vector<PortDevice> ports_;
    FixedChannelParameters fixed_ = kFixedParameters;
    SerialDevice device_;
    std::string openedPath_;
    DeviceIdentity openedIdentity_;
    std::unique_ptr<SyncHandoff> handoff_;
    std::thread thread_;
    std::unique_ptr<StopSignal> stop_;
    unsigned generation_ = 0;
    bool inReceiveEvent_ = false;
    std::atomic<bool> watched_{true};
    // Bytes the receive handler took in the current hand-off.
    int64_t bytesReadInEvent_ = 0;
    // Bytes the event thread has taken from the device and the receive
    // handler has not read yet: held_[heldBegin_, heldEnd_). Reading the
    // device and the held bytes happens under the lock, so that bytes come
    // out in the order they came in, whichever thread reads.
    static constexpr size_t kHoldMax = 256 * 1024;
    std::mutex heldMutex_;
    std::unique_ptr<char[]> held_;
    size_t heldBegin_ = 0, heldEnd_ = 0;
    // When the held bytes arrived: the event thread marks where each read
    // began (counted from the channel's opening) with the time it was made;
    // reads less than a millisecond apart share the first one's mark. The
    // first mark is at or before the first held byte.
    struct HeldMark {
        uint64_t position;
        WallClock::time_point time;
    };
    std::vector<HeldMark> heldMarks_;
    uint64_t heldTaken_ = 0; // bytes taken into the hold since the opening
    uint64_t heldGiven_ = 0; // bytes given out of it
};

} // namespace veltris
