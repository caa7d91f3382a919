#include "ui/transcript_view.h"

#include "platform/convert.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QVarLengthArray>

#include <algorithm>
#include <functional>
#include <memory>

namespace veltris {

namespace {

// Painting is done in strips no taller than this: the painting engine spreads
// a taller fill over its helper threads, and waking them costs more than the
// fill.
constexpr int kStrip = 48;

// The view's scroll bar, painted by the style as usual but in strips (see
// kStrip: the style fills the whole groove at once). It tracks the part under
// the pointer and the part pressed for the style, as the stock bar does.
class StripScrollBar : public QScrollBar {
public:
    explicit StripScrollBar(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {}

protected:
    void paintEvent(QPaintEvent* e) override
    {
        QStyleOptionSlider opt = option();
        if (pressed_ != QStyle::SC_None) {
            opt.activeSubControls = pressed_;
            opt.state |= QStyle::State_Sunken;
        } else {
            opt.activeSubControls = hover_;
        }
        QPainter p(this);
        const QRect area = e->rect();
        for (int y = area.top(); y <= area.bottom(); y += kStrip) {
            p.setClipRect(QRect(area.left(), y, area.width(), std::min(kStrip, area.bottom() + 1 - y)));
            style()->drawComplexControl(QStyle::CC_ScrollBar, &opt, &p, this);
        }
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        pressed_ = partAt(e->position().toPoint());
        QScrollBar::mousePressEvent(e);
        update();
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        pressed_ = QStyle::SC_None;
        QScrollBar::mouseReleaseEvent(e);
        update();
    }
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::HoverMove || e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave) {
            const QStyle::SubControl part = e->type() == QEvent::HoverLeave
                                                ? QStyle::SC_None
                                                : partAt(static_cast<QHoverEvent*>(e)->position().toPoint());
            if (part != hover_) {
                hover_ = part;
                update();
            }
        }
        return QScrollBar::event(e);
    }

private:
    QStyleOptionSlider option() const
    {
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        opt.subControls = QStyle::SC_All;
        return opt;
    }
    QStyle::SubControl partAt(const QPoint& pos) const
    {
        const QStyleOptionSlider opt = option();
        return style()->hitTestComplexControl(QStyle::CC_ScrollBar, &opt, pos, this);
    }
    QStyle::SubControl pressed_ = QStyle::SC_None;
    QStyle::SubControl hover_ = QStyle::SC_None;
};

} // namespace

TMemo::TMemo(QWidget* parent) : QAbstractScrollArea(parent)
{
    // First: setting the font below already brings the bar up to date.
    repaintTimer_ = new QTimer(this);
    repaintTimer_->setSingleShot(true);
    repaintTimer_->setTimerType(Qt::PreciseTimer);
    connect(repaintTimer_, &QTimer::timeout, this, [this] { flushView(); });
    sinceRepaint_.start();
    barTimer_ = new QTimer(this);
    barTimer_->setSingleShot(true);
    connect(barTimer_, &QTimer::timeout, this, [this] { syncScrollBar(); });
    sinceBar_.start();
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBar(new StripScrollBar(this));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    // The view fills what it paints itself, in strips (see paintEvent); being
    // opaque also lets a scroll move the pixels already drawn.
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // The system's fixed-pitch font; where the system names one it does not
    // have (a Windows system without Courier New, such as Wine without its
    // fonts), the first fixed-pitch family of a few common ones: the
    // transcript is laid out in cells of one width.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    if (!QFontInfo(mono).fixedPitch()) {
        for (const char* family : {"Consolas", "Lucida Console", "DejaVu Sans Mono", "Liberation Mono"}) {
            QFont candidate(QString::fromLatin1(family));
            candidate.setPixelSize(12);
            if (QFontInfo(candidate).fixedPitch() && QFontInfo(candidate).family() == candidate.family()) {
                mono = candidate;
                break;
            }
        }
    }
    setFont(mono);
    updateMetrics();
    buildGlyphs();
    rows_.Rebuild(static_cast<uint64_t>(columns_));
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) { onBarMoved(v); });
    // Before the user works the bar, it is brought up to date with the rows.
    verticalScrollBar()->installEventFilter(this);
}

bool TMemo::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == verticalScrollBar() &&
        (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::Wheel || e->type() == QEvent::KeyPress))
        syncScrollBar();
    return QAbstractScrollArea::eventFilter(watched, e);
}

void TMemo::wheelEvent(QWheelEvent* e)
{
    syncScrollBar();
    QAbstractScrollArea::wheelEvent(e);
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

namespace {
// Bytes with no character to show: C0 controls, DEL and C1 controls.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0); }
} // namespace

void TMemo::buildGlyphs()
{
    rawFont_ = QRawFont::fromFont(font());
    for (int b = 0; b < 256; ++b) {
        const auto c = static_cast<unsigned char>(b);
        glyphs_[c] = kControlCell;
        if (c == '\t' || !isControl(c)) {
            const QList<quint32> g = rawFont_.glyphIndexesForString(QString(c == '\t' ? QChar(' ') : QChar(c)));
            // A character the font lacks is drawn as a marked cell too, not
            // as the font's empty box.
            if (g.size() == 1 && g[0] != 0)
                glyphs_[c] = g[0];
        }
    }
    for (auto& set : controlCells_)
        for (auto& img : set)
            img = QImage();
}

// A control byte's cell: a rounded mark with the byte's caret letter (^M for
// CR, ^@ for NUL, ^? for DEL; C1 controls in a second colour).
const QImage& TMemo::controlCell(unsigned char byte, bool selected)
{
    QImage& img = controlCells_[selected ? 1 : 0][byte];
    if (!img.isNull())
        return img;
    const qreal dpr = devicePixelRatioF();
    img = QImage(QSize(charWidth_, lineHeight_) * dpr, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    const QPalette& pal = palette();
    img.fill(selected ? pal.color(QPalette::Highlight) : pal.color(QPalette::Base));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QColor mark = selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text);
    if (byte >= 0x80)
        mark = selected ? mark : QColor(0x9c, 0x27, 0x27);
    mark.setAlphaF(selected ? 0.85f : 0.6f);
    p.setPen(Qt::NoPen);
    p.setBrush(mark);
    p.drawRoundedRect(QRectF(0.5, 1.5, charWidth_ - 1.0, lineHeight_ - 3.0), 1.5, 1.5);
    const char letter = byte == 0x7f ? '?' : static_cast<char>('@' + (byte & 0x1f));
    QFont f = font();
    f.setPixelSize(std::max(6, lineHeight_ * 6 / 10));
    f.setBold(true);
    p.setFont(f);
    p.setPen(selected ? pal.color(QPalette::Highlight) : pal.color(QPalette::Base));
    p.drawText(QRectF(0, 0, charWidth_, lineHeight_), Qt::AlignCenter, QString(QLatin1Char(letter)));
    return img;
}

void TMemo::updateMetrics()
{
    QFontMetrics fm(font());
    charWidth_ = std::max(1, fm.horizontalAdvance(QLatin1Char('0')));
    lineHeight_ = std::max(1, fm.height());
    ascent_ = fm.ascent();
    columns_ = std::max(1, (viewport()->width() - 4) / charWidth_);
}

uint64_t TMemo::FirstVisibleRow() const { return top_; }

bool TMemo::AtEnd() const { return follow_; }

QString TMemo::RowText(uint64_t row) const
{
    if (row >= rows_.Count())
        return {};
    const RowPos pos = rows_.At(row);
    QString s;
    for (uint64_t i = pos.start; i < pos.end; ++i) {
        const auto c = static_cast<unsigned char>(model_.At(i));
        if (c == '\t' && pos.tabs)
            s += QString(static_cast<qsizetype>(rows_.CellWidth(i, static_cast<uint64_t>(s.size()), true)), QChar(' '));
        else
            s += Glyph(c);
    }
    return s;
}

int TMemo::pageRows() const { return std::max(1, viewport()->height() / lineHeight_); }

uint64_t TMemo::lastTop() const
{
    const auto page = static_cast<uint64_t>(pageRows());
    return rows_.Count() > page ? rows_.Count() - page : 0;
}

int TMemo::inkRight(uint64_t fromRow, uint64_t rows) const
{
    if (fromRow >= rows_.Count() || rows == 0)
        return 0;
    const auto cols = static_cast<uint64_t>(columns_);
    uint64_t longest = 0;
    RowPos pos = rows_.At(fromRow);
    for (uint64_t r = 0; r < rows && longest < cols; ++r) {
        longest = std::max(longest, std::min(cols, rows_.CellsBefore(pos, pos.end)));
        if (!rows_.Next(pos))
            break;
    }
    // A selected line end and the caret reach one cell further.
    return std::min(viewport()->width(), 2 + static_cast<int>(longest + 1) * charWidth_ + 2);
}

void TMemo::scrollTo(uint64_t row)
{
    row = std::min(row, lastTop());
    if (row == top_)
        return;
    const int64_t delta = static_cast<int64_t>(row) - static_cast<int64_t>(top_);
    const int page = pageRows();
    if (std::abs(delta) >= page) {
        top_ = row;
        viewport()->update();
        return;
    }
    // Only the part of the screen that has ink moves (a scale's lines fill a
    // fifth of a maximised view); the rows that come into view are drawn at
    // their own width.
    const int ink = inkRight(top_, static_cast<uint64_t>(page) + 1);
    top_ = row;
    const int h = viewport()->height();
    if (ink > 0)
        viewport()->scroll(0, static_cast<int>(-delta) * lineHeight_, QRect(0, 0, ink, h));
    const int n = static_cast<int>(std::abs(delta));
    const int y0 = delta > 0 ? (page - n) * lineHeight_ : 0;
    const int bandHeight = delta > 0 ? h - y0 : n * lineHeight_;
    const uint64_t firstNew = top_ + static_cast<uint64_t>(y0 / lineHeight_);
    const int width = std::max(ink, inkRight(firstNew, static_cast<uint64_t>(bandHeight / lineHeight_ + 1)));
    viewport()->update(0, y0, width, bandHeight);
}

void TMemo::userScrollTo(uint64_t row)
{
    scrollTo(row);
    follow_ = top_ >= lastTop();
    syncScrollBar();
}

void TMemo::syncScrollBar()
{
    barTimer_->stop();
    sinceBar_.restart();
    QScrollBar* bar = verticalScrollBar();
    // The view's own adjustments are no scroll of the user's: they leave the
    // choice to follow the end as it was.
    adjusting_ = true;
    bar->setPageStep(pageRows());
    bar->setSingleStep(1);
    bar->setRange(0, static_cast<int>(std::min<uint64_t>(lastTop(), INT32_MAX)));
    bar->setValue(static_cast<int>(std::min<uint64_t>(top_, INT32_MAX)));
    adjusting_ = false;
}

void TMemo::onBarMoved(int value)
{
    if (adjusting_)
        return;
    // A scroll of the user's (bar, wheel): the view follows the end from now
    // on exactly when the user left it there.
    follow_ = value >= verticalScrollBar()->maximum();
    scrollTo(follow_ ? lastTop() : static_cast<uint64_t>(value));
}

// ------------------------------------------------------------ content

void TMemo::scheduleRepaint()
{
    // Some sixty frames a second at most, while bytes pour in. The channel
    // hands bytes over at most every 20 ms while they stream, so at a scale's
    // pace each hand-off is shown at once.
    constexpr qint64 kMinInterval = 16; // ms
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
    sinceRepaint_.restart();
    if (scrollDirty_) {
        scrollDirty_ = false;
        if (follow_)
            scrollTo(lastTop());
        // The bar follows just after the frame that shows the new rows (its
        // painting would hold that frame back), and while bytes stream in (new
        // rows came less than kBarInterval ago) a few times a second.
        constexpr qint64 kBarInterval = 250; // ms
        constexpr qint64 kBarAfterFrame = 30; // ms
        const bool streaming = sinceRows_.isValid() && sinceRows_.elapsed() < kBarInterval;
        sinceRows_.restart();
        const qint64 wait = streaming ? kBarInterval - sinceBar_.elapsed() : 0;
        if (!barTimer_->isActive())
            barTimer_->start(static_cast<int>(std::max(kBarAfterFrame, wait)));
    }
    if (dirtyRow_ != UINT64_MAX) {
        const uint64_t from = std::max(dirtyRow_, top_);
        const int top = static_cast<int>(std::min<uint64_t>(from - top_, 1 << 20)) * lineHeight_;
        const int h = viewport()->height();
        if (top < h)
            viewport()->update(0, top, inkRight(from, static_cast<uint64_t>((h - top) / lineHeight_ + 1)), h - top);
        dirtyRow_ = UINT64_MAX;
    }
}

void TMemo::appendBytes(std::string_view bytes)
{
    if (bytes.empty())
        return;
    dirtyRow_ = std::min(dirtyRow_, rows_.Append(model_, bytes));
    scrollDirty_ = true;
    scheduleRepaint();
}

void TMemo::SetText(std::string_view text)
{
    ++textEra_;
    model_.Clear();
    model_.Append(text);
    anchor_ = caret_ = 0;
    rows_.Rebuild(static_cast<uint64_t>(columns_));
    scrollDirty_ = false;
    dirtyRow_ = UINT64_MAX;
    top_ = 0;
    // A new text is shown from its top; that is also its end when it fits,
    // or when the view has no size yet to tell.
    follow_ = viewport()->height() < lineHeight_ || lastTop() == 0;
    syncScrollBar();
    viewport()->update();
}

void TMemo::Clear() { SetText({}); }

void TMemo::AppendReceived(std::string_view bytes)
{
    std::string buffer;
    appendBytes(TranscriptBytes(bytes, buffer));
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

namespace {

// Text offered to other programs, made only when one of them asks for it (a
// paste): a large transcript copied or selected is not held a second time,
// as text of two bytes a character, for a paste that may never come.
class OfferedText : public QMimeData {
public:
    explicit OfferedText(std::function<std::string()> bytes) : bytes_(std::move(bytes)) {}
    QStringList formats() const override { return {QStringLiteral("text/plain")}; }
    bool hasFormat(const QString& format) const override { return format == QLatin1String("text/plain"); }

protected:
    QVariant retrieveData(const QString& format, QMetaType) const override
    {
        if (format != QLatin1String("text/plain"))
            return {};
        const std::string bytes = bytes_();
        return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    }

private:
    std::function<std::string()> bytes_;
};

} // namespace

void TMemo::Copy() const
{
    if (SelectionStart() == SelectionEnd())
        return;
    // The bytes as they are now: a paste after Clear still gives them.
    auto held = std::make_shared<const std::string>(SelectedText());
    QApplication::clipboard()->setMimeData(new OfferedText([held] { return *held; }));
}

void TMemo::SelectAll()
{
    Select(0, model_.Size());
    publishSelection();
}

// A selection made by the user is offered as the primary selection, so that
// a middle click pastes it elsewhere, as in any text view here. The bytes are
// read from the transcript when another program asks; once the transcript
// is cleared or replaced, nothing is left to give.
void TMemo::publishSelection() const
{
    QClipboard* clipboard = QApplication::clipboard();
    if (!clipboard->supportsSelection() || SelectionStart() == SelectionEnd())
        return;
    const QPointer<const TMemo> self(this);
    const uint64_t begin = SelectionStart(), end = SelectionEnd(), era = textEra_;
    clipboard->setMimeData(new OfferedText([self, begin, end, era]() -> std::string {
                               if (!self || self->textEra_ != era || end > self->model_.Size())
                                   return {};
                               return self->model_.Range(begin, end);
                           }),
                           QClipboard::Selection);
}

uint64_t TMemo::offsetAt(const QPoint& p) const
{
    int64_t rowOnScreen = p.y() < 0 ? -1 : p.y() / lineHeight_;
    int64_t row = static_cast<int64_t>(FirstVisibleRow()) + rowOnScreen;
    if (row < 0)
        return 0;
    if (static_cast<uint64_t>(row) >= rows_.Count())
        return model_.Size();
    const RowPos pos = rows_.At(static_cast<uint64_t>(row));
    int64_t col = std::max<int64_t>(0, (p.x() - 2 + charWidth_ / 2) / charWidth_);
    col = std::min<int64_t>(col, columns_);
    return rows_.OffsetAtCell(pos, static_cast<uint64_t>(col));
}

void TMemo::ensureVisible(uint64_t offset)
{
    const uint64_t row = rows_.RowOfOffset(offset);
    const auto page = static_cast<uint64_t>(pageRows());
    if (row < top_)
        userScrollTo(row);
    else if (row >= top_ + page)
        userScrollTo(row - page + 1);
}

void TMemo::moveCaret(uint64_t to, bool extend)
{
    to = std::min(to, model_.Size());
    caret_ = to;
    if (!extend)
        anchor_ = to;
    ensureVisible(to);
    viewport()->update();
    if (extend)
        publishSelection();
}

// ------------------------------------------------------------ events

// One row: the glyphs of its bytes in one run, each in its cell, and the
// control bytes as their marked cells.
void TMemo::drawRow(QPainter& p, const RowPos& pos, int y, bool selected)
{
    QVarLengthArray<quint32, 256> indexes;
    QVarLengthArray<QPointF, 256> positions;
    uint64_t cell = 0;
    for (uint64_t i = pos.start; i < pos.end; ++i) {
        const auto c = static_cast<unsigned char>(model_.At(i));
        const int x = 2 + static_cast<int>(cell) * charWidth_;
        cell += rows_.CellWidth(i, cell, pos.tabs);
        const quint32 g = glyphs_[c];
        if (g == kControlCell) {
            p.drawImage(QPoint(x, y), controlCell(c, selected));
        } else if (c != ' ' && c != '\t') {
            indexes.append(g);
            positions.append(QPointF(x, 0));
        }
    }
    if (indexes.isEmpty())
        return;
    QGlyphRun run;
    run.setRawFont(rawFont_);
    run.setRawData(indexes.constData(), positions.constData(), static_cast<int>(indexes.size()));
    p.drawGlyphRun(QPointF(0, y + ascent_), run);
}

void TMemo::paintEvent(QPaintEvent* e)
{
    QPainter p(viewport());
    const QPalette& pal = palette();
    const QRect area = e->rect();
    // The background in strips (see kStrip).
    for (int y = area.top(); y <= area.bottom(); y += kStrip)
        p.fillRect(QRect(area.left(), y, area.width(), std::min(kStrip, area.bottom() + 1 - y)), pal.base());
    // Only the rows the exposed area touches are drawn.
    const int fromRow = std::max(0, area.top() / lineHeight_);
    const int rows = area.bottom() / lineHeight_ + 1 - fromRow;
    const uint64_t first = top_ + static_cast<uint64_t>(fromRow);
    if (first >= rows_.Count())
        return;
    const uint64_t selStart = SelectionStart(), selEnd = SelectionEnd();
    const QColor text = pal.color(QPalette::Text);
    const QColor highlightedText = pal.color(QPalette::HighlightedText);
    p.setPen(text);
    RowPos pos = rows_.At(first);
    for (int r = 0; r < rows; ++r) {
        const uint64_t lineEnd = pos.line.end;
        const uint64_t start = pos.start, end = pos.end;
        const int y = (fromRow + r) * lineHeight_;
        auto xOf = [&](uint64_t offset) { return 2 + static_cast<int>(rows_.CellsBefore(pos, offset)) * charWidth_; };
        const uint64_t a = std::max(start, selStart), b = std::min(end, selEnd);
        const QRect selected = a < b ? QRect(xOf(a), y, xOf(b) - xOf(a), lineHeight_) : QRect();
        if (a < b)
            p.fillRect(selected, pal.highlight());
        // A selected line end shows as a selected cell after the text.
        if (selStart <= end && selEnd > end && end == lineEnd && end < model_.Size())
            p.fillRect(QRect(xOf(end), y, charWidth_, lineHeight_), pal.highlight());
        drawRow(p, pos, y, false);
        if (a < b) {
            p.save();
            p.setClipRect(selected);
            p.setPen(highlightedText);
            drawRow(p, pos, y, true);
            p.restore();
        }
        if (focused_ && caret_ >= start && (caret_ < end || (caret_ == end && (end == lineEnd)))) {
            const int x = xOf(caret_);
            p.fillRect(QRect(x, y, 1, lineHeight_), text);
        }
        if (!rows_.Next(pos))
            break;
    }
}

void TMemo::resizeEvent(QResizeEvent* e)
{
    QAbstractScrollArea::resizeEvent(e);
    const uint64_t keep = top_ < rows_.Count() ? rows_.At(top_).line.start : 0;
    const int oldColumns = columns_;
    updateMetrics();
    if (columns_ != oldColumns)
        rows_.Rebuild(static_cast<uint64_t>(columns_));
    scrollDirty_ = false;
    if (follow_)
        top_ = lastTop();
    else
        top_ = std::min(columns_ != oldColumns ? rows_.RowOfOffset(keep) : top_, lastTop());
    syncScrollBar();
    viewport()->update();
}

void TMemo::changeEvent(QEvent* e)
{
    QAbstractScrollArea::changeEvent(e);
    if (e->type() == QEvent::FontChange || e->type() == QEvent::PaletteChange) {
        updateMetrics();
        buildGlyphs();
        rows_.Rebuild(static_cast<uint64_t>(columns_));
        scrollDirty_ = false;
        top_ = follow_ ? lastTop() : std::min(top_, lastTop());
        syncScrollBar();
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
    const uint64_t row = rows_.RowOfOffset(caret_);
    // Up and down keep the caret's cell column, not its byte count.
    auto offsetOfRow = [&](uint64_t r, uint64_t col) {
        return rows_.OffsetAtCell(rows_.At(std::min(r, rows_.Count() - 1)), col);
    };
    const uint64_t rowStart = offsetOfRow(row, 0);
    const uint64_t col = rows_.CellsBefore(rows_.At(row), caret_);
    switch (e->key()) {
    case Qt::Key_Left: moveCaret(caret_ > 0 ? caret_ - 1 : 0, extend); return;
    case Qt::Key_Right: moveCaret(caret_ + 1, extend); return;
    case Qt::Key_Up: moveCaret(row > 0 ? offsetOfRow(row - 1, col) : 0, extend); return;
    case Qt::Key_Down:
        moveCaret(row + 1 < rows_.Count() ? offsetOfRow(row + 1, col) : model_.Size(), extend);
        return;
    case Qt::Key_PageUp:
        userScrollTo(top_ > page ? top_ - page : 0);
        moveCaret(offsetOfRow(row > page ? row - page : 0, col), extend);
        return;
    case Qt::Key_PageDown:
        userScrollTo(top_ + page);
        moveCaret(row + page < rows_.Count() ? offsetOfRow(row + page, col) : model_.Size(), extend);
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
    if (p.y() < 0 && top_ > 0)
        userScrollTo(top_ - 1);
    else if (p.y() > viewport()->height())
        userScrollTo(top_ + 1);
    caret_ = offsetAt(p);
    viewport()->update();
}

void TMemo::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        publishSelection();
}

void TMemo::mouseDoubleClickEvent(QMouseEvent* e)
{
    // A double click selects the line of the row under the pointer (the last
    // row below the text): exactly the bytes that row's line shows, nothing
    // for an empty line.
    const int64_t onScreen = std::max(0, e->position().toPoint().y()) / lineHeight_;
    const uint64_t row = std::min(top_ + static_cast<uint64_t>(onScreen), rows_.Count() - 1);
    const Span line = rows_.At(row).line;
    Select(line.start, line.end);
    publishSelection();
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

// ------------------------------------------------------------ a whole transcript

void TMemo::Staged::Append(std::string_view bytes) { TranscriptRows::Append(model_, rows_, bytes); }

TMemo::Staged TMemo::BeginStaged() const
{
    Staged staged;
    staged.rows_.columns = static_cast<uint64_t>(columns_);
    TranscriptRows::AddRows(staged.model_, staged.rows_, 0);
    return staged;
}

void TMemo::TakeStaged(Staged&& staged)
{
    // Clear() leaves the view as for any new text; the rows come counted
    // with the transcript taken (counted again only if the view's width has
    // changed meanwhile), and the view goes to its end, as it does after a
    // load's lines arrive.
    Clear();
    model_ = std::move(staged.model_);
    if (staged.rows_.columns == static_cast<uint64_t>(columns_))
        rows_.Take(std::move(staged.rows_));
    else
        rows_.Rebuild(static_cast<uint64_t>(columns_));
    follow_ = true;
    top_ = lastTop();
    syncScrollBar();
    viewport()->update();
}

} // namespace veltris
