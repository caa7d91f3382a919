// The transcript view: a read-only, multi-line view of the transcript bytes.
// The bytes (TranscriptModel) are the only source of truth; the view lays out
// only the rows on the screen, in a fixed-width font where each byte takes one
// cell and a tab the cells up to the next tab stop, so that wrapping at the
// view's width is arithmetic on the row's own bytes and costs nothing per byte
// of the rest. Appending costs the size of what is appended.
#pragma once

#include "ui/transcript_model.h"
#include "ui/transcript_rows.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QImage>
#include <QRawFont>
#include <QTimer>

#include <array>

#include <string>
#include <string_view>
#include <vector>


namespace veltris {

class TMemo : public QAbstractScrollArea {
public:
    explicit TMemo(QWidget* parent = nullptr);

    std::string Text() const { return model_.Text(); }
    uint64_t Size() const { return model_.Size(); }
    const TranscriptModel& Model() const { return model_; }
    void SetText(std::string_view text);
    void Clear();
    // Received bytes: each goes in as it is, except NUL, which is dropped.
    void AppendReceived(std::string_view bytes);
    // A new last line: its text, then CR LF.
    void AppendLine(std::string_view line);
    // Bytes as they are, NUL included (a loaded file keeps what it holds).
    void AppendBytes(std::string_view bytes) { appendBytes(bytes); }
    bool isReadOnly() const { return true; }

    // Selection, as byte offsets.
    uint64_t SelectionStart() const { return std::min(anchor_, caret_); }
    uint64_t SelectionEnd() const { return std::max(anchor_, caret_); }
    std::string SelectedText() const { return model_.Range(SelectionStart(), SelectionEnd()); }
    void Select(uint64_t anchor, uint64_t caret);
    void SelectAll();
    void Copy() const;

    // Layout: rows of `Columns()` cells.
    int Columns() const { return columns_; }
    uint64_t RowCount() const { return rows_.Count(); }
    uint64_t FirstVisibleRow() const;
    // Whether the view follows the end (shows it, or will at its next frame).
    bool AtEnd() const;
    // The text of a row as drawn (for tests).
    QString RowText(uint64_t row) const;

    // How a byte reads as text: Latin-1; control bytes as their symbols.
    static QChar Glyph(unsigned char byte);
    // Whether the view draws the byte as a marked cell of its own (a byte
    // with no character of its own in the font: control bytes).
    bool DrawsAsControlCell(unsigned char byte) const { return glyphs_[byte] == kControlCell; }

    // A whole transcript made aside (a file being loaded, so that a stopped
    // load leaves the one shown), its rows counted at the view's width as its
    // bytes arrive: taking it then costs no walk over all its lines.
    class Staged {
    public:
        void Append(std::string_view bytes);
        const TranscriptModel& Model() const { return model_; }

    private:
        friend class TMemo;
        TranscriptModel model_;
        TranscriptRows::Tally rows_;
    };
    Staged BeginStaged() const;
    // Shows the transcript made aside in place of this one, at its end, which
    // the view follows from there.
    void TakeStaged(Staged&& staged);

protected:
    void paintEvent(QPaintEvent* e) override;
    // Scrolls are the view's own (scrollTo): the default repaints everything.
    void scrollContentsBy(int, int) override {}
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void changeEvent(QEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    using Span = TranscriptModel::LineSpan;
    using RowPos = TranscriptRows::Pos;
    uint64_t offsetAt(const QPoint& p) const;
    void appendBytes(std::string_view bytes);
    // The first row that can be on top (the last page starts there).
    uint64_t lastTop() const;
    int pageRows() const;
    // The right edge of what `rows` rows from `fromRow` draw, in pixels.
    int inkRight(uint64_t fromRow, uint64_t rows) const;
    // Shows `row` on top: the pixels on the screen move, and only the rows
    // that come into view are drawn.
    void scrollTo(uint64_t row);
    // A scroll the user asked for: it decides whether the view follows the end.
    void userScrollTo(uint64_t row);
    // Brings the scroll bar to the view's rows and position.
    void syncScrollBar();
    void ensureVisible(uint64_t offset);
    void moveCaret(uint64_t to, bool extend);
    void publishSelection() const;
    void updateMetrics();
    // Glyphs of the 256 byte values in the view's font, looked up once.
    void buildGlyphs();
    const QImage& controlCell(unsigned char byte, bool selected);
    void drawRow(QPainter& p, const RowPos& pos, int y, bool selected);
    // Brings the scroll bar and the screen up to date, at most once every few
    // milliseconds while bytes stream in.
    void scheduleRepaint();
    void flushView();

    TranscriptModel model_;
    int columns_ = 80;
    int charWidth_ = 7;
    int lineHeight_ = 14;
    int ascent_ = 11;
    // The rows the lines wrap into at the current width: the layout the view
    // draws.
    TranscriptRows rows_{model_};
    uint64_t anchor_ = 0;
    uint64_t caret_ = 0;
    // Counts the times the text was replaced (Clear, a load): a selection
    // offered before then no longer stands for these bytes.
    uint64_t textEra_ = 0;
    bool focused_ = false;
    QTimer* repaintTimer_;
    bool scrollDirty_ = false;
    // The first row on the screen. The scroll bar shows it, but is brought up
    // to date less often while bytes stream in (redrawing the bar each frame
    // costs more than the rows).
    uint64_t top_ = 0;
    QTimer* barTimer_;
    QElapsedTimer sinceBar_;
    QElapsedTimer sinceRows_; // since the last frame that brought new rows
    // The first row whose content changed since the last frame (none:
    // UINT64_MAX).
    uint64_t dirtyRow_ = UINT64_MAX;
    void onBarMoved(int value);
    // Whether the view follows the newest text: true until the user scrolls
    // away from the end, true again when the user comes back to it.
    bool follow_ = true;
    bool adjusting_ = false;
    // Glyph of each byte value in rawFont_, or kControlCell.
    static constexpr quint32 kControlCell = UINT32_MAX;
    QRawFont rawFont_;
    std::array<quint32, 256> glyphs_{};
    // Pictures of control cells, made when first drawn: [selected][byte].
    std::array<std::array<QImage, 256>, 2> controlCells_;
    QElapsedTimer sinceRepaint_;
};

} // namespace veltris
