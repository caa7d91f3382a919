// The application object: title, help file, the active form, termination, help
// calls, and the error report that every event handler's failure ends in.
#pragma once

#include <QPointer>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

class QEvent;
class QKeyEvent;
class QWidget;

namespace veltris {

// What a window offers to the help calls.
struct HelpHolder {
    int HelpContext = 0;
    std::string HelpFile;
};

// Help engine commands.
enum HelpCommand : uint32_t {
    HELP_CONTEXT = 1,
    HELP_QUIT = 2,
    HELP_CONTENTS = 3,
    HELP_COMMAND = 0x102,
};

// The help engine: shows help file `file` for a command; true on success.
class HelpEngine {
public:
    virtual ~HelpEngine() = default;
    virtual bool Call(QWidget* owner, const std::string& file, uint32_t command, uintptr_t data,
                      const std::string& text) = 0;
};

class TApplication {
public:
    static TApplication& Instance();

    std::string Title = "Veltris";
    std::string HelpFile;

    // The application's main form: the first window created.
    QPointer<QWidget> MainForm;

    // The error report: drops a silent abort; otherwise shows the error's text
    // (full-stop rule applied) in a box captioned with the title, with the
    // error icon and one OK button, then activates the window that was active.
    void HandleException(const std::exception& e);
    void HandleCurrentException();

    // Ends the event loop once the current handler has returned.
    void Terminate();
    bool Terminated() const { return terminated_; }
    void ResetTerminated() { terminated_ = false; }

    // The window that last received the keyboard focus (modal dialogs and
    // boxes aside). Returns true when that is a change: the window counts as
    // activated.
    bool NoteFocusEntered(QWidget* window);
    // For a window's event(): a window of the program that gets the focus
    // (modal dialogs and boxes aside) becomes the active form; true when that
    // is a change, so that the window counts as activated. Focus that reached
    // a window while a modal box blocked it counts once the box has gone.
    bool NoteFormEvent(QWidget* window, QEvent* e);
    // For a window's keyPressEvent(): F1 asks for help on `context`; true
    // when the key was taken.
    bool HelpKey(QKeyEvent* e, int context);
    QWidget* ActiveForm() const { return activeForm_; }

    // Help calls; each goes through the help-file choice.
    void SetHelpEngine(std::shared_ptr<HelpEngine> engine) { engine_ = std::move(engine); }
    bool HelpContextCall(int context);
    bool HelpJump(const std::string& topic);
    bool HelpCommandCall(uint32_t command, uintptr_t data, const std::string& text = {});
    // At the end of the program: the engine is told to quit the application
    // help file.
    void HelpQuit();

private:
    bool callEngine(uint32_t command, uintptr_t data, const std::string& text);
    bool terminated_ = false;
    QPointer<QWidget> activeForm_;
    std::shared_ptr<HelpEngine> engine_;
};

// Runs an event handler so that nothing it raises leaves it: a failure ends
// the handler where it happened and goes to the error report. Returns whether
// the handler ran to its end.
template <typename F> bool RunHandler(F&& handler)
{
    try {
        handler();
        return true;
    } catch (...) {
        TApplication::Instance().HandleCurrentException();
        return false;
    }
}

// An event handler bound through RunHandler.
template <typename F> auto Guarded(F handler)
{
    return [handler = std::move(handler)](auto&&... args) {
        RunHandler([&] { handler(std::forward<decltype(args)>(args)...); });
    };
}

// A window of the program beside the main one (the splash, the about window),
// over the widget `Base`: the application notes its activation (the main
// window's activation handler depends on where the focus came from), and F1
// asks for the window's own help context.
template <class Base> class THelpForm : public Base, public HelpHolder {
public:
    using Base::Base;

protected:
    bool event(QEvent* e) override
    {
        TApplication::Instance().NoteFormEvent(this, e);
        return Base::event(e);
    }
    void keyPressEvent(QKeyEvent* e) override
    {
        if (TApplication::Instance().HelpKey(e, HelpContext))
            return;
        Base::keyPressEvent(e);
    }
};

} // namespace veltris
