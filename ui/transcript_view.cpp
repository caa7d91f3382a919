#include "ui/transcript_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace veltris {

TMemo::TMemo(QWidget* parent) : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    setFont(mono);
    updateMetrics();
    rebuildRows();
    repaintTimer_ = new QTimer(this);
    repaintTimer_->setSingleShot(true);
    repaintTimer_->setTimerType(Qt::PreciseTimer);
    connect(repaintTimer_, &QTimer::timeout, this, [this] { flushView(); });
    sinceRepaint_.start();
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) { onScrolled(v); });
}

QChar TMemo::Glyph(unsigned char c)
{
    if (c == '\t')
        return QChar(' ');
    if (c < 0x20)
        return QChar(0x2400 + c); // the control byte's symbol
    if (c == 0x7f)
        return QChar(0x2421);
    return QChar(c);
}

void TMemo::updateMetrics()
{
    QFontMetrics fm(font());
    charWidth_ = std::max(1, fm.horizontalAdvance(QLatin1Char('0')));
    lineHeight_ = std::max(1, fm.height());
    ascent_ = fm.ascent();
    columns_ = std::max(1, (viewport()->width() - 4) / charWidth_);
}

// ------------------------------------------------------------ rows

uint64_t TMemo::rowsOf(const Span& line) const
{
    const uint64_t len = line.Length();
    return len == 0 ? 1 : (len + static_cast<uint64_t>(columns_) - 1) / static_cast<uint64_t>(columns_);
}

void TMemo::rebuildRows()
{
    blockRows_.clear();
    totalRows_ = 0;
    addRows(0);
}

// Counts the rows of the lines from `fromLine` on, which the caller has
// taken out of the counts before. Walks the lines one after the other.
void TMemo::addRows(uint64_t fromLine)
{
    const uint64_t count = model_.LineCount();
    if (blockRows_.size() < (count + kBlockLines - 1) / kBlockLines)
        blockRows_.resize((count + kBlockLines - 1) / kBlockLines, 0);
    Span line = model_.Line(fromLine);
    for (;;) {
        const uint64_t r = rowsOf(line);
        blockRows_[line.index / kBlockLines] += r;
        totalRows_ += r;
        if (line.next == TranscriptModel::kNoLine)
            break;
        line = model_.NextLine(line);
    }
}

TMemo::RowPos TMemo::rowPos(uint64_t row) const
{
    uint64_t block = 0;
    while (block + 1 < blockRows_.size() && row >= blockRows_[block]) {
        row -= blockRows_[block];
        ++block;
    }
    Span line = model_.Line(std::min(block * kBlockLines, model_.LineCount() - 1));
    for (;;) {
        const uint64_t r = rowsOf(line);
        if (row < r || line.next == TranscriptModel::kNoLine)
            return {line, std::min(row, r - 1)};
        row -= r;
        line = model_.NextLine(line);
    }
}

uint64_t TMemo::rowOfOffset(uint64_t offset) const
{
    const uint64_t target = model_.LineOf(offset);
    uint64_t row = 0;
    const uint64_t block = target / kBlockLines;
    for (uint64_t b = 0; b < block; ++b)
        row += blockRows_[b];
    Span line = model_.Line(block * kBlockLines);
    while (line.index < target) {
        row += rowsOf(line);
        line = model_.NextLine(line);
    }
    const uint64_t within = std::min(offset, line.end) - line.start;
    const uint64_t sub = within / static_cast<uint64_t>(columns_);
    return row + std::min(sub, rowsOf(line) - 1);
}

uint64_t TMemo::FirstVisibleRow() const { return static_cast<uint64_t>(verticalScrollBar()->value()); }

bool TMemo::AtEnd() const { return follow_; }

QString TMemo::RowText(uint64_t row) const
{
    if (row >= totalRows_)
        return {};
    RowPos pos = rowPos(row);
    uint64_t start = pos.line.start + pos.sub * static_cast<uint64_t>(columns_);
    uint64_t end = std::min(pos.line.end, start + static_cast<uint64_t>(columns_));
    QString s;
    for (uint64_t i = start; i < end; ++i)
        s += Glyph(static_cast<unsigned char>(model_.At(i)));
    return s;
}

void TMemo::updateScrollBar(bool keepAtEnd)
{
    QScrollBar* bar = verticalScrollBar();
    const int page = std::max(1, viewport()->height() / lineHeight_);
    const uint64_t max = totalRows_ > static_cast<uint64_t>(page) ? totalRows_ - static_cast<uint64_t>(page) : 0;
    // The view's own adjustments are no scroll of the user's: they leave the
    // choice to follow the end as it was.
    adjusting_ = true;
    bar->setPageStep(page);
    bar->setSingleStep(1);
    bar->setRange(0, static_cast<int>(std::min<uint64_t>(max, INT32_MAX)));
    if (keepAtEnd)
        bar->setValue(bar->maximum());
    adjusting_ = false;
}

// ------------------------------------------------------------ content

void TMemo::scheduleRepaint()
{
    constexpr qint64 kMinInterval = 15; // ms: some sixty frames a second at most
    if (repaintTimer_->isActive())
        return;
    const qint64 since = sinceRepaint_.elapsed();
    if (since >= kMinInterval)
        flushView();
    else
        repaintTimer_->start(static_cast<int>(kMinInterval - since));
}

void TMemo::flushView()
{
    if (scrollDirty_) {
        scrollDirty_ = false;
        updateScrollBar(follow_);
    }
    if (dirtyRow_ != UINT64_MAX) {
        const uint64_t first = FirstVisibleRow();
        const int top = dirtyRow_ <= first ? 0 : static_cast<int>(std::min<uint64_t>(dirtyRow_ - first, 1 << 20)) * lineHeight_;
        if (top < viewport()->height())
            viewport()->update(0, top, viewport()->width(), viewport()->height() - top);
        dirtyRow_ = UINT64_MAX;
    }
}

void TMemo::onScrolled(int value)
{
    // A scroll of the user's (bar, wheel, keys, caret): the view follows the
    // end from now on exactly when the user left it there.
    if (!adjusting_)
        follow_ = value >= verticalScrollBar()->maximum();
    const int64_t delta = static_cast<int64_t>(value) - static_cast<int64_t>(paintedFirst_);
    paintedFirst_ = static_cast<uint64_t>(value);
    const int page = viewport()->height() / lineHeight_;
    if (delta != 0 && std::abs(delta) < page)
        viewport()->scroll(0, static_cast<int>(-delta) * lineHeight_);
    else
        viewport()->update();
}

void TMemo::appendBytes(std::string_view bytes)
{
    if (bytes.empty())
        return;
    const uint64_t lastLine = model_.LineCount() - 1;
    const uint64_t before = rowsOf(model_.Line(lastLine));
    blockRows_[lastLine / kBlockLines] -= before;
    totalRows_ -= before;
    dirtyRow_ = std::min(dirtyRow_, totalRows_); // the old last line's first row
    model_.Append(bytes);
    addRows(lastLine);
    scrollDirty_ = true;
    scheduleRepaint();
}

void TMemo::SetText(std::string_view text)
{
    model_.Clear();
    model_.Append(text);
    anchor_ = caret_ = 0;
    rebuildRows();
    scrollDirty_ = false;
    updateScrollBar(false);
    adjusting_ = true;
    verticalScrollBar()->setValue(0);
    adjusting_ = false;
    // A new text is shown from its top; that is also its end when it fits,
    // or when the view has no size yet to tell.
    follow_ = viewport()->height() < lineHeight_ || verticalScrollBar()->maximum() == 0;
    viewport()->update();
}

void TMemo::Clear() { SetText({}); }

void TMemo::AppendReceived(std::string_view bytes)
{
    if (bytes.find('\0') == std::string_view::npos) {
        appendBytes(bytes);
        return;
    }
    std::string kept;
    kept.reserve(bytes.size());
    for (char c : bytes)
        if (c != '\0')
            kept += c;
    appendBytes(kept);
}

void TMemo::AppendLine(std::string_view line)
{
    std::string bytes(line);
    bytes += "\r\n";
    appendBytes(bytes);
}

// ------------------------------------------------------------ selection

void TMemo::Select(uint64_t anchor, uint64_t caret)
{
    anchor_ = std::min(anchor, model_.Size());
    caret_ = std::min(caret, model_.Size());
    viewport()->update();
}

void TMemo::Copy() const
{
    if (SelectionStart() == SelectionEnd())
        return;
    std::string bytes = SelectedText();
    QApplication::clipboard()->setText(QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

uint64_t TMemo::offsetAt(const QPoint& p) const
{
    int64_t rowOnScreen = p.y() < 0 ? -1 : p.y() / lineHeight_;
    int64_t row = static_cast<int64_t>(FirstVisibleRow()) + rowOnScreen;
    if (row < 0)
        return 0;
    if (static_cast<uint64_t>(row) >= totalRows_)
        return model_.Size();
    RowPos pos = rowPos(static_cast<uint64_t>(row));
    int64_t col = std::max<int64_t>(0, (p.x() - 2 + charWidth_ / 2) / charWidth_);
    col = std::min<int64_t>(col, columns_);
    uint64_t offset = pos.line.start + pos.sub * static_cast<uint64_t>(columns_) + static_cast<uint64_t>(col);
    return std::min(offset, pos.line.end);
}

void TMemo::ensureVisible(uint64_t offset)
{
    const uint64_t row = rowOfOffset(offset);
    const uint64_t first = FirstVisibleRow();
    const uint64_t page = static_cast<uint64_t>(std::max(1, viewport()->height() / lineHeight_));
    if (row < first)
        verticalScrollBar()->setValue(static_cast<int>(row));
    else if (row >= first + page)
        verticalScrollBar()->setValue(static_cast<int>(row - page + 1));
}

void TMemo::moveCaret(uint64_t to, bool extend)
{
    to = std::min(to, model_.Size());
    caret_ = to;
    if (!extend)
        anchor_ = to;
    ensureVisible(to);
    viewport()->update();
}

// ------------------------------------------------------------ events

void TMemo::paintEvent(QPaintEvent* e)
{
    sinceRepaint_.restart();
    QPainter p(viewport());
    p.setFont(font());
    const QPalette& pal = palette();
    // Only the rows the exposed area touches are drawn.
    const int fromRow = std::max(0, e->rect().top() / lineHeight_);
    const int rows = e->rect().bottom() / lineHeight_ + 1 - fromRow;
    const uint64_t first = FirstVisibleRow() + static_cast<uint64_t>(fromRow);
    p.translate(0, fromRow * lineHeight_);
    const uint64_t selStart = SelectionStart(), selEnd = SelectionEnd();
    if (first >= totalRows_)
        return;
    RowPos pos = rowPos(first);
    bool more = true;
    for (int r = 0; r < rows && more; ++r) {
        const uint64_t lineStart = pos.line.start;
        const uint64_t lineEnd = pos.line.end;
        const uint64_t start = lineStart + pos.sub * static_cast<uint64_t>(columns_);
        const uint64_t end = std::min(lineEnd, start + static_cast<uint64_t>(columns_));
        QString text;
        text.reserve(static_cast<qsizetype>(end - start));
        for (uint64_t i = start; i < end; ++i)
            text += Glyph(static_cast<unsigned char>(model_.At(i)));
        const int y = r * lineHeight_;
        const uint64_t a = std::max(start, selStart), b = std::min(end, selEnd);
        if (a < b) {
            QRect sel(2 + static_cast<int>(a - start) * charWidth_, y, static_cast<int>(b - a) * charWidth_, lineHeight_);
            p.fillRect(sel, pal.highlight());
        }
        // A selected line end shows as a selected cell after the text.
        if (selStart <= end && selEnd > end && end == lineEnd && end < model_.Size())
            p.fillRect(QRect(2 + static_cast<int>(end - start) * charWidth_, y, charWidth_, lineHeight_), pal.highlight());
        p.setPen(pal.color(QPalette::Text));
        p.drawText(2, y + ascent_, text);
        if (a < b) {
            p.save();
            p.setClipRect(QRect(2 + static_cast<int>(a - start) * charWidth_, y, static_cast<int>(b - a) * charWidth_, lineHeight_));
            p.setPen(pal.color(QPalette::HighlightedText));
            p.drawText(2, y + ascent_, text);
            p.restore();
        }
        if (focused_ && caret_ >= start && (caret_ < end || (caret_ == end && (end == lineEnd)))) {
            int x = 2 + static_cast<int>(caret_ - start) * charWidth_;
            p.fillRect(QRect(x, y, 1, lineHeight_), pal.color(QPalette::Text));
        }
        // Next row.
        if (pos.sub + 1 < rowsOf(pos.line)) {
            ++pos.sub;
        } else if (pos.line.next != TranscriptModel::kNoLine) {
            pos.line = model_.NextLine(pos.line);
            pos.sub = 0;
        } else {
            more = false;
        }
    }
}

void TMemo::resizeEvent(QResizeEvent* e)
{
    QAbstractScrollArea::resizeEvent(e);
    const bool following = follow_;
    scrollDirty_ = false;
    const uint64_t keep = FirstVisibleRow() < totalRows_ ? rowPos(FirstVisibleRow()).line.start : 0;
    const int oldColumns = columns_;
    updateMetrics();
    if (columns_ != oldColumns)
        rebuildRows();
    updateScrollBar(following);
    if (!following && columns_ != oldColumns) {
        adjusting_ = true;
        verticalScrollBar()->setValue(static_cast<int>(rowOfOffset(keep)));
        adjusting_ = false;
    }
}

void TMemo::changeEvent(QEvent* e)
{
    QAbstractScrollArea::changeEvent(e);
    if (e->type() == QEvent::FontChange) {
        updateMetrics();
        rebuildRows();
        scrollDirty_ = false;
        updateScrollBar(follow_);
        viewport()->update();
    }
}

void TMemo::keyPressEvent(QKeyEvent* e)
{
    if (e == QKeySequence::Copy) {
        Copy();
        return;
    }
    if (e == QKeySequence::SelectAll) {
        SelectAll();
        return;
    }
    const bool extend = e->modifiers() & Qt::ShiftModifier;
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    const uint64_t page = static_cast<uint64_t>(std::max(1, viewport()->height() / lineHeight_ - 1));
    const uint64_t cols = static_cast<uint64_t>(columns_);
    const uint64_t row = rowOfOffset(caret_);
    auto offsetOfRow = [&](uint64_t r, uint64_t col) {
        RowPos pos = rowPos(std::min(r, totalRows_ - 1));
        uint64_t o = pos.line.start + pos.sub * cols + col;
        return std::min(o, pos.line.end);
    };
    const uint64_t rowStart = offsetOfRow(row, 0);
    const uint64_t col = caret_ - rowStart;
    switch (e->key()) {
    case Qt::Key_Left: moveCaret(caret_ > 0 ? caret_ - 1 : 0, extend); return;
    case Qt::Key_Right: moveCaret(caret_ + 1, extend); return;
    case Qt::Key_Up: moveCaret(row > 0 ? offsetOfRow(row - 1, col) : 0, extend); return;
    case Qt::Key_Down:
        moveCaret(row + 1 < totalRows_ ? offsetOfRow(row + 1, col) : model_.Size(), extend);
        return;
    case Qt::Key_PageUp:
        verticalScrollBar()->setValue(verticalScrollBar()->value() - static_cast<int>(page));
        moveCaret(offsetOfRow(row > page ? row - page : 0, col), extend);
        return;
    case Qt::Key_PageDown:
        verticalScrollBar()->setValue(verticalScrollBar()->value() + static_cast<int>(page));
        moveCaret(row + page < totalRows_ ? offsetOfRow(row + page, col) : model_.Size(), extend);
        return;
    case Qt::Key_Home: moveCaret(ctrl ? 0 : rowStart, extend); return;
    case Qt::Key_End: moveCaret(ctrl ? model_.Size() : offsetOfRow(row, cols), extend); return;
    default: QAbstractScrollArea::keyPressEvent(e);
    }
}

void TMemo::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    setFocus(Qt::MouseFocusReason);
    uint64_t at = offsetAt(e->position().toPoint());
    caret_ = at;
    if (!(e->modifiers() & Qt::ShiftModifier))
        anchor_ = at;
    viewport()->update();
}

void TMemo::mouseMoveEvent(QMouseEvent* e)
{
    if (!(e->buttons() & Qt::LeftButton))
        return;
    QPoint p = e->position().toPoint();
    QScrollBar* bar = verticalScrollBar();
    if (p.y() < 0)
        bar->setValue(bar->value() - 1);
    else if (p.y() > viewport()->height())
        bar->setValue(bar->value() + 1);
    caret_ = offsetAt(p);
    viewport()->update();
}

void TMemo::mouseDoubleClickEvent(QMouseEvent* e)
{
    // A double click selects the row's line.
    uint64_t at = offsetAt(e->position().toPoint());
    const Span line = model_.Line(model_.LineOf(std::min(at, model_.Size() ? model_.Size() - 1 : 0)));
    Select(line.start, line.end);
}

void TMemo::contextMenuEvent(QContextMenuEvent* e)
{
    QMenu menu(this);
    QAction* copy = menu.addAction(tr("&Copy"), this, [this] { Copy(); });
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(SelectionStart() != SelectionEnd());
    menu.addSeparator();
    QAction* all = menu.addAction(tr("Select &All"), this, [this] { SelectAll(); });
    all->setShortcut(QKeySequence::SelectAll);
    menu.exec(e->globalPos());
}

void TMemo::focusInEvent(QFocusEvent* e)
{
    focused_ = true;
    viewport()->update();
    QAbstractScrollArea::focusInEvent(e);
}

void TMemo::focusOutEvent(QFocusEvent* e)
{
    focused_ = false;
    viewport()->update();
    QAbstractScrollArea::focusOutEvent(e);
}

} // namespace veltris
