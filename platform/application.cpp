#include "application.h"

#include "dialogs.h"
#include "errors.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

namespace veltris {

TApplication& TApplication::Instance()
{
    static TApplication app;
    return app;
}

void TApplication::HandleException(const std::exception& e)
{
    if (QWidget* grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
    if (dynamic_cast<const EAbort*>(&e))
        return;
    QPointer<QWidget> active = QApplication::activeWindow();
    MessageRequest request;
    request.parent = active;
    request.text = ReportText(e.what());
    request.caption = Title;
    request.buttons = MsgButtons::Ok;
    request.icon = MsgIcon::Error;
    ShowMessage(request);
    if (active && active->isVisible())
        active->activateWindow();
}

void TApplication::HandleCurrentException()
{
    try {
        throw;
    } catch (const std::exception& e) {
        HandleException(e);
    } catch (...) {
        HandleException(Exception("Unknown error"));
    }
}

} // namespace veltris
