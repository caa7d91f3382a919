#include "platform/dialogs.h"

#include <QDialog>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QSpacerItem>
#include <QString>

#include <algorithm>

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

QString ShownText(const QString& text)
{
    // A box always fits the screen, its buttons in reach: a long text is cut
    // (the whole of it stays in the error), and a run without a place to
    // break may be broken anywhere.
    constexpr qsizetype kMaxShown = 600;
    constexpr qsizetype kMaxRun = 60;
    QString shown = text.size() > kMaxShown ? text.left(kMaxShown) + QChar(0x2026) : text;
    QString out;
    out.reserve(shown.size() + shown.size() / kMaxRun + 1);
    qsizetype run = 0;
    for (QChar c : shown) {
        run = c.isSpace() ? 0 : run + 1;
        if (run > kMaxRun) {
            out += QChar(0x200B); // a zero-width break opportunity
            run = 1;
        }
        out += c;
    }
    return out;
}

int MessageBoxMinimumWidth(const QString& caption, int screenWidth)
{
    // A title bar draws the caption in a bold font, often larger than the
    // box's own, and keeps room for the window's icon and up to five buttons
    // (menu, shade, minimise, maximise, close) with their margins: a box as
    // narrow as a short text would have "Veltris" cut to "Ve...is".
    QFont titleFont = QGuiApplication::font();
    titleFont.setBold(true);
    if (titleFont.pointSizeF() > 0)
        titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    else
        titleFont.setPixelSize(titleFont.pixelSize() * 5 / 4);
    constexpr int kTitleBarDecorations = 6 * 28;
    const int wanted = QFontMetrics(titleFont).horizontalAdvance(caption) + kTitleBarDecorations;
    // The frame's borders outside the box still have to fit on the screen.
    return std::max(0, std::min(wanted, screenWidth - 40));
}

void SetMessageAnswerer(MessageAnswerer answerer) { messageAnswerer() = std::move(answerer); }
void SetDialogAnswerer(DialogAnswerer answerer) { dialogAnswerer() = std::move(answerer); }

int ShowMessage(const MessageRequest& request)
{
    if (messageAnswerer())
        return messageAnswerer()(request);
    const QMessageBox::Icon icon = request.icon == MsgIcon::Error      ? QMessageBox::Critical
                                   : request.icon == MsgIcon::Question ? QMessageBox::Question
                                                                       : QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    if (request.buttons == MsgButtons::OkCancel)
        buttons = QMessageBox::Ok | QMessageBox::Cancel;
    else if (request.buttons == MsgButtons::YesNo)
        buttons = QMessageBox::Yes | QMessageBox::No;
    QMessageBox box(icon, ToQString(request.caption), ShownText(ToQString(request.text)), buttons, request.parent);
    if (request.buttons == MsgButtons::YesNo)
        box.setDefaultButton(QMessageBox::No);
    // A message box sizes itself to its text and ignores a minimum width set
    // on it; a spacer across its layout is what it honours.
    const QScreen* screen = request.parent ? request.parent->screen() : QGuiApplication::primaryScreen();
    const int screenWidth = screen ? screen->availableGeometry().width() : 640;
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(MessageBoxMinimumWidth(box.windowTitle(), screenWidth), 0, QSizePolicy::Minimum,
                                      QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    box.setWindowModality(Qt::ApplicationModal);
    switch (box.exec()) {
    case QMessageBox::Ok: return mrOk;
    case QMessageBox::Yes: return mrYes;
    case QMessageBox::No: return mrNo;
    default: return request.buttons == MsgButtons::YesNo ? mrNo : mrCancel;
    }
}

int RunModal(QDialog& dialog)
{
    if (dialogAnswerer())
        return dialogAnswerer()(dialog);
    dialog.setWindowModality(Qt::ApplicationModal);
    return dialog.exec();
}

} // namespace veltris
