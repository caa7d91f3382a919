#include "ui/lost_device_watch.h"

#include "platform/application.h"
#include "platform/dialogs.h"

#include <QMessageBox>

namespace veltris {

LostDeviceWatch::LostDeviceWatch(TComPort& port, QWidget* boxParent, std::function<void()> reopened)
    : port_(port), boxParent_(boxParent), reopened_(std::move(reopened))
{
    timer_.SetEnabled(false);
    timer_.SetOnTimer([this] { reopenIfBack(); });
}

bool LostDeviceWatch::ChannelFailed(const Exception& e)
{
    auto* com = dynamic_cast<const EComPort*>(&e);
    const bool deviceGone = com && (com->Code() == ComErrorCode::ClearCommError || com->Code() == ComErrorCode::ReadFile);
    if (!deviceGone)
        return false;
    // What identified the device when it was opened: only that device is
    // taken back, never another one that is given the same path meanwhile.
    watchedPort_ = port_.Port();
    watchedIdentity_ = port_.OpenedIdentity();
    timer_.Restart();
    showBox("The connection to " + PortName(watchedPort_) + " (" + port_.OpenedPath() +
            ") was lost: the device was unplugged or stopped answering. The channel is closed "
            "and opens again when the device returns.");
    return true;
}

void LostDeviceWatch::Stop() { timer_.Stop(); }

QMessageBox* LostDeviceWatch::Box() const { return box_; }

// One box however often the device goes (a loose connector, a scale switched
// off and on): a loss while it is open brings its text up to date, and it
// closes itself when the channel is open again. It holds nothing up: the
// watch goes on, and the user may go on working (save the transcript, choose
// another port) while it is shown.
void LostDeviceWatch::showBox(const std::string& text)
{
    if (!box_) {
        box_ = new QMessageBox(QMessageBox::Critical, ToQString(TApplication::Instance().Title), QString(),
                               QMessageBox::Ok, boxParent_);
        box_->setAttribute(Qt::WA_DeleteOnClose);
        box_->setWindowModality(Qt::NonModal);
    }
    box_->setText(ShownText(ToQString(text)));
    box_->show();
    box_->raise();
}

void LostDeviceWatch::CloseBox()
{
    // Closed now, deleted later: a loss before that gets a box of its own.
    if (box_)
        box_->close();
    box_ = nullptr;
}

void LostDeviceWatch::reopenIfBack()
{
    // A new port chosen in the dialog, or a channel opened meanwhile, ends it.
    if (port_.IsOpen() || port_.Port() != watchedPort_) {
        Stop();
        return;
    }
    if (!port_.DevicePresent())
        return; // not back yet
    // Something is there; a path is reused (the next adapter plugged in gets
    // /dev/ttyUSB0, the next terminal the pseudo-terminal's number), and a
    // device that is not the one that went away belongs to someone else.
    if (!SameDevice(watchedIdentity_, IdentityOf(port_.DevicePath())))
        return;
    try {
        port_.OpenChannel();
    } catch (const std::exception&) {
        return; // there, but not ready (or held): the next second tries again
    }
    Stop();
    if (reopened_)
        reopened_();
    CloseBox();
}

} // namespace veltris
