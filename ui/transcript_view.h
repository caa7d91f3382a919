// The transcript view: a read-only, multi-line view of the transcript bytes.
// The bytes (TranscriptModel) are the only source of truth; the view lays out
// only the rows on the screen, in a fixed-width font where each byte takes one
// cell, so that wrapping at the view's width is arithmetic and costs nothing
// per byte. Appending costs the size of what is appended.
#pragma once

#include "ui/transcript_model.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QTimer>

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
    void SelectAll() { Select(0, model_.Size()); }
    void Copy() const;

    // Layout: rows of `Columns()` cells.
    int Columns() const { return columns_; }
    uint64_t RowCount() const { return totalRows_; }
    uint64_t FirstVisibleRow() const;
    // Whether the view follows the end (shows it, or will at its next frame).
    bool AtEnd() const;
    // The text of a row as drawn (for tests).
    QString RowText(uint64_t row) const;

    // How a byte is drawn: Latin-1; control bytes as their visible symbols.
    static QChar Glyph(unsigned char byte);

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    using Span = TranscriptModel::LineSpan;
    struct RowPos {
        Span line;
        uint64_t sub; // wrapped row within the line
    };
    static constexpr uint64_t kBlockLines = 4096;

    uint64_t rowsOf(const Span& line) const;
    void rebuildRows();
    void addRows(uint64_t fromLine);
    RowPos rowPos(uint64_t row) const;
    uint64_t rowOfOffset(uint64_t offset) const;
    uint64_t offsetAt(const QPoint& p) const;
    void appendBytes(std::string_view bytes);
    void updateScrollBar(bool keepAtEnd);
    void ensureVisible(uint64_t offset);
    void moveCaret(uint64_t to, bool extend);
    void updateMetrics();
    // Brings the scroll bar and the screen up to date, at most once every few
    // milliseconds while bytes stream in.
    void scheduleRepaint();
    void flushView();

    TranscriptModel model_;
    int columns_ = 80;
    int charWidth_ = 7;
    int lineHeight_ = 14;
    int ascent_ = 11;
    // Wrapped rows per block of kBlockLines lines, at the current width.
    std::vector<uint64_t> blockRows_;
    uint64_t totalRows_ = 1;
    uint64_t anchor_ = 0;
    uint64_t caret_ = 0;
    bool focused_ = false;
    QTimer* repaintTimer_;
    bool scrollDirty_ = false;
    // The first row on the screen as last drawn, and the first row whose
    // content changed since (none: UINT64_MAX). Appends while following the
    // end scroll the pixels already drawn and draw only the new rows.
    uint64_t paintedFirst_ = 0;
    uint64_t dirtyRow_ = UINT64_MAX;
    void onScrolled(int value);
    // Whether the view follows the newest text: true until the user scrolls
    // away from the end, true again when the user comes back to it.
    bool follow_ = true;
    bool adjusting_ = false;
    QElapsedTimer sinceRepaint_;
};

} // namespace veltris
