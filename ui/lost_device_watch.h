// The watch over a channel whose device went away (a pulled cable, a scale
// switched off): the loss told in one box, and once a second a look whether
// that same device is back, which then reopens the channel.
#pragma once

#include "platform/errors.h"
#include "platform/timer.h"
#include "link/com_port.h"
#include "link/port_map.h"

#include <QPointer>

#include <functional>
#include <string>

class QMessageBox;
class QWidget;

namespace veltris {

class LostDeviceWatch {
public:
    // `boxParent`: the window the box belongs to; `reopened`: called once the
    // watch has opened the channel again.
    LostDeviceWatch(TComPort& port, QWidget* boxParent, std::function<void()> reopened);
    LostDeviceWatch(const LostDeviceWatch&) = delete;
    LostDeviceWatch& operator=(const LostDeviceWatch&) = delete;

    // The open channel ended (it is closed by now). A device that went away
    // is named in plain words and watched for; returns false for any other
    // end, which the caller reports as it is.
    bool ChannelEnded(TComPort::End how);
    // The user takes over (opens, closes, quits): no reopen behind their back.
    void Stop();
    // The channel is open again: the box is out of date.
    void CloseBox();
    bool Waiting() const { return timer_.IsRunning(); }
    // The box, while it is open (else null).
    QMessageBox* Box() const;

private:
    void reopenIfBack();
    void showBox(const std::string& text);

    TComPort& port_;
    QWidget* boxParent_;
    std::function<void()> reopened_;
    TTimer timer_{1000};
    TPortType watchedPort_ = TPortType::COM1;
    QPointer<QMessageBox> box_;
};

} // namespace veltris
