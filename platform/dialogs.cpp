#include "dialogs.h"

#include <QDialog>
#include <QMessageBox>
#include <QString>

namespace veltris {

namespace {
MessageAnswerer& messageAnswerer()
{
    static MessageAnswerer answerer;
    return answerer;
}
DialogAnswerer& dialogAnswerer()
{
    static DialogAnswerer answerer;
    return answerer;
}
} // namespace

QString ToQString(const std::string& text)
{
    QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    if (s.contains(QChar::ReplacementCharacter))
        return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    return s;
}

void SetMessageAnswerer(MessageAnswerer answerer) { messageAnswerer() = std::move(answerer); }
void SetDialogAnswerer(DialogAnswerer answerer) { dialogAnswerer() = std::move(answerer); }

int ShowMessage(const MessageRequest& request)
{
    if (messageAnswerer())
        return messageAnswerer()(request);
    QMessageBox box(request.icon == MsgIcon::Error ? QMessageBox::Critical : QMessageBox::NoIcon,
                    ToQString(request.caption), ToQString(request.text),
                    request.buttons == MsgButtons::OkCancel ? QMessageBox::Ok | QMessageBox::Cancel
                                                            : QMessageBox::Ok,
                    request.parent);
    box.setWindowModality(Qt::ApplicationModal);
    return box.exec() == QMessageBox::Ok ? mrOk : mrCancel;
}

int RunModal(QDialog& dialog)
{
    if (dialogAnswerer())
        return dialogAnswerer()(dialog);
    dialog.setWindowModality(Qt::ApplicationModal);
    return dialog.exec();
}

} // namespace veltris
