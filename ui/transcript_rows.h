// How the transcript's lines wrap into rows at the view's width, in a
// fixed-width font where each byte takes one cell and a tab the cells up to
// the next tab stop: the layout the transcript view draws, with nothing of
// the screen in it. The rows are counted per block of lines, so that finding
// a row, or the row of a byte, walks one block's lines at most, and
// appending counts again only the last line, which the bytes continue.
#pragma once

#include "ui/transcript_model.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace veltris {

class TranscriptRows {
public:
    using Span = TranscriptModel::LineSpan;

    static constexpr uint64_t kBlockLines = 4096;
    // A tab advances to the next multiple of kTabStop cells. Lines longer than
    // kTabLineLimit (no scale sends such lines; a loaded binary file may) are
    // laid out a byte per cell, tabs included, so that finding a row never
    // walks more than that many bytes.
    static constexpr uint64_t kTabStop = 8;
    static constexpr uint64_t kTabLineLimit = 4096;

    // A row: a line, which of its wrapped rows, that row's bytes, and the
    // line's layout (its row count, whether tabs widen it).
    struct Pos {
        Span line;
        uint64_t sub; // wrapped row within the line
        uint64_t start, end;
        uint64_t rows;
        bool tabs;
    };

    // Rows of a transcript at a width: wrapped rows per block of lines.
    struct Tally {
        uint64_t columns = 1;
        std::vector<uint64_t> blockRows;
        uint64_t total = 0;
    };

    // The layout rules, for any transcript at any width.
    static bool ExpandsTabs(const TranscriptModel& model, const Span& line);
    // The cells the byte at `at` takes, `cell` cells into its row.
    static uint64_t CellWidth(const TranscriptModel& model, uint64_t at, uint64_t cell, bool tabs, uint64_t columns);
    // Where the row of `line` that starts at `start` ends.
    static uint64_t RowEnd(const TranscriptModel& model, const Span& line, uint64_t start, bool tabs,
                           uint64_t columns);
    static uint64_t RowsOf(const TranscriptModel& model, const Span& line, bool tabs, uint64_t columns);
    // Counts the rows of the lines from `fromLine` on, which the caller has
    // taken out of the tally before (none for a tally of no lines yet).
    static void AddRows(const TranscriptModel& model, Tally& tally, uint64_t fromLine);
    // Adds bytes to a transcript with its tally kept; returns the first row
    // of the old last line (the first row the bytes change).
    static uint64_t Append(TranscriptModel& model, Tally& tally, std::string_view bytes);

    // The rows of `model` (which outlives them) at `columns` cells a row.
    explicit TranscriptRows(const TranscriptModel& model, uint64_t columns = 80);

    uint64_t Columns() const { return tally_.columns; }
    uint64_t Count() const { return tally_.total; }
    // Counted again at a width (the same one after the text was replaced).
    void Rebuild(uint64_t columns);
    // The model's bytes grow by `bytes`, appended here; as Append above.
    uint64_t Append(TranscriptModel& model, std::string_view bytes) { return Append(model, tally_, bytes); }
    // Rows counted aside for the text the model now holds.
    void Take(Tally&& tally);

    uint64_t RowsOf(const Span& line) const;
    // Row `sub` of `line` (the last one when it has fewer).
    Pos RowOfLine(const Span& line, uint64_t sub) const;
    // Row `row` of the transcript (the last one when it has fewer).
    Pos At(uint64_t row) const;
    // Moves to the next row; false at the last one.
    bool Next(Pos& pos) const;
    // The row that holds the byte at `offset` (a byte on a row's end
    // boundary belongs to the next row).
    uint64_t RowOfOffset(uint64_t offset) const;
    // The cells the byte at `at` of a row takes, `cell` cells into it.
    uint64_t CellWidth(uint64_t at, uint64_t cell, bool tabs) const
    {
        return CellWidth(model_, at, cell, tabs, tally_.columns);
    }
    // The cells the row's bytes before `offset` take; the offset nearest to
    // cell boundary `cell`.
    uint64_t CellsBefore(const Pos& pos, uint64_t offset) const;
    uint64_t OffsetAtCell(const Pos& pos, uint64_t cell) const;

private:
    uint64_t rowEnd(const Span& line, uint64_t start, bool tabs) const
    {
        return RowEnd(model_, line, start, tabs, tally_.columns);
    }
    Pos fromBlock(uint64_t row) const;
    void remember(uint64_t row, const Pos& pos) const;

    const TranscriptModel& model_;
    Tally tally_;
    // The last row position found, kept only on a line whose line end is
    // settled (see remember).
    struct {
        bool valid = false;
        uint64_t row = 0;
        Pos pos{};
    } mutable last_;
};

} // namespace veltris
