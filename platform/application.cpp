#include "platform/application.h"

#include "platform/dialogs.h"
#include "platform/errors.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <cstdio>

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
    auto* own = dynamic_cast<const Exception*>(&e);
    ShowMessage({.parent = active,
                 .text = ReportText(own ? own->Message() : std::string(e.what())),
                 .caption = Title,
                 .buttons = MsgButtons::Ok,
                 .icon = MsgIcon::Error});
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

void TApplication::Terminate()
{
    terminated_ = true;
    // exit(), not quit(): quit() would close every window on the way out,
    // running the main window's close handler (and its shutdown steps) a
    // second time.
    if (QCoreApplication::instance())
        QCoreApplication::exit(0);
}

bool TApplication::NoteFocusEntered(QWidget* window)
{
    if (activeForm_ == window)
        return false;
    activeForm_ = window;
    return true;
}

bool TApplication::NoteFormEvent(QWidget* window, QEvent* e)
{
    // A window the window system activated under a modal box (some activate
    // a newly shown window so) gets no activation when the box goes: it
    // already has the focus. It counts as activated then, unless the focus
    // was on it before the box came (back from a modal dialog is no
    // activation). A window shown under a modal box before any window of the
    // program has held the focus (the main window, shown while the start-up
    // error report is open) was shown to be activated: when the box goes it
    // is, whether or not the window system gives it the focus then (some
    // give it to nobody). The focus is asked for as well.
    if (e->type() == QEvent::WindowUnblocked && !QApplication::activeModalWidget()) {
        if (window->isActiveWindow())
            return NoteFocusEntered(window);
        if (activeForm_ || !window->isVisible() || window->isMinimized())
            return false;
        window->activateWindow();
        return NoteFocusEntered(window);
    }
    if (e->type() != QEvent::WindowActivate || QApplication::activeModalWidget())
        return false;
    return NoteFocusEntered(window);
}

bool TApplication::HelpKey(QKeyEvent* e, int context)
{
    if (e->key() != Qt::Key_F1 || e->modifiers() != Qt::NoModifier)
        return false;
    HelpContextCall(context);
    return true;
}

// The help-file choice: the active form's own help file when it has one, else
// the application's, with the main form as owner.
bool TApplication::callEngine(uint32_t command, uintptr_t data, const std::string& text)
{
    if (!engine_)
        return false;
    QWidget* active = activeForm_;
    if (auto* holder = dynamic_cast<HelpHolder*>(active); holder && !holder->HelpFile.empty())
        return engine_->Call(active, holder->HelpFile, command, data, text);
    if (!HelpFile.empty())
        return engine_->Call(MainForm.data(), HelpFile, command, data, text);
    return false;
}

bool TApplication::HelpContextCall(int context)
{
    return callEngine(HELP_CONTEXT, static_cast<uintptr_t>(context), {});
}

bool TApplication::HelpCommandCall(uint32_t command, uintptr_t data, const std::string& text)
{
    return callEngine(command, data, text);
}

bool TApplication::HelpJump(const std::string& topic)
{
    if (!HelpCommandCall(HELP_CONTENTS, 0))
        return false;
    std::string macro = "JumpID(\"\",\"" + topic + "\")";
    if (macro.size() > 255)
        macro.resize(255);
    return HelpCommandCall(HELP_COMMAND, 0, macro);
}

void TApplication::HelpQuit()
{
    if (engine_ && !HelpFile.empty())
        engine_->Call(nullptr, HelpFile, HELP_QUIT, 0, {});
}

} // namespace veltris
