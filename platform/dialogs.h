// Modal boxes and dialogs. Each goes through one runner, so that tests can
// answer them (and look at what was asked) instead of leaving one waiting.
#pragma once

#include <functional>
#include <string>

class QDialog;
class QString;
class QWidget;

namespace veltris {

enum class MsgButtons { Ok, OkCancel, YesNo };
enum class MsgIcon { None, Error, Question };
enum MsgResult { mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

struct MessageRequest {
    QWidget* parent = nullptr;
    std::string text;
    std::string caption;
    MsgButtons buttons = MsgButtons::Ok;
    MsgIcon icon = MsgIcon::None;
};

// The width a message box keeps at least, so that the window manager's title
// bar shows `caption` whole beside its buttons; never wider than `screenWidth`
// leaves room for.
int MessageBoxMinimumWidth(const QString& caption, int screenWidth);

// Shows a modal message box; returns mrOk or mrCancel (Yes/No: mrYes or
// mrNo, No being the default).
int ShowMessage(const MessageRequest& request);
// Shows a dialog modally; returns QDialog's result code.
int RunModal(QDialog& dialog);

using MessageAnswerer = std::function<int(const MessageRequest&)>;
using DialogAnswerer = std::function<int(QDialog&)>;
// Tests: answer boxes and dialogs in place of a user. An empty function
// restores the real ones.
void SetMessageAnswerer(MessageAnswerer answerer);
void SetDialogAnswerer(DialogAnswerer answerer);

// The text a message box shows: at most a few hundred characters (cut with
// an ellipsis), with a break opportunity in any long run without blanks, so
// that the box always fits the screen.
QString ShownText(const QString& text);

// Texts of the program are 8-bit; shown as UTF-8 where valid, else Latin-1.
QString ToQString(const std::string& text);

} // namespace veltris
