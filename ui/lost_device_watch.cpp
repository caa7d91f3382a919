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

bool LostDeviceWatch::ChannelEnded(TComPort::End how)
{
    if (how != TComPort::End::DeviceLost)
        return false;
    watchedPort_ = port_.Port();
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
    // Only the device that went away is taken back, never another one given
    // its path meanwhile.
    if (!port_.OpenedDeviceBack())
        return; // not back yet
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
