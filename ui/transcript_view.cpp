#include "transcript_view.h"

#include <QScrollBar>
#include <QTextCursor>

namespace veltris {

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setUndoRedoEnabled(false);
}

QString TMemo::DisplayText(std::string_view bytes, bool& afterCr)
{
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    for (unsigned char c : bytes) {
        if (c == '\n' && afterCr) {
            afterCr = false;
            continue; // the LF of a CR LF pair
        }
        afterCr = c == '\r';
        if (c == '\r' || c == '\n')
            out += QChar('\n');
        else if (c == '\t')
            out += QChar('\t');
        else if (c < 0x20)
            out += QChar(0x2400 + c); // the control byte's symbol
        else if (c == 0x7f)
            out += QChar(0x2421);
        else
            out += QChar(c);
    }
    return out;
}

void TMemo::appendToView(std::string_view bytes)
{
    QScrollBar* bar = verticalScrollBar();
    const bool following = bar->value() >= bar->maximum();
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(DisplayText(bytes, afterCr_));
    if (following)
        bar->setValue(bar->maximum());
}

void TMemo::SetText(std::string text)
{
    text_ = std::move(text);
    afterCr_ = false;
    setPlainText(QString());
    if (!text_.empty())
        appendToView(text_);
}

void TMemo::AppendReceived(std::string_view bytes)
{
    std::string kept;
    kept.reserve(bytes.size());
    for (char c : bytes)
        if (c != '\0')
            kept += c;
    if (kept.empty())
        return;
    text_ += kept;
    appendToView(kept);
}

void TMemo::AppendLine(std::string_view line)
{
    std::string bytes(line);
    bytes += "\r\n";
    text_ += bytes;
    appendToView(bytes);
}

} // namespace veltris
