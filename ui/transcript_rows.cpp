#include "ui/transcript_rows.h"

#include <algorithm>

namespace veltris {

bool TranscriptRows::ExpandsTabs(const TranscriptModel& model, const Span& line)
{
    return line.Length() <= kTabLineLimit && model.Contains(line.start, line.end, '\t');
}

uint64_t TranscriptRows::CellWidth(const TranscriptModel& model, uint64_t at, uint64_t cell, bool tabs,
                                   uint64_t columns)
{
    if (!tabs || model.At(at) != '\t')
        return 1;
    // To the next tab stop, or to the end of the row.
    return std::min(kTabStop - cell % kTabStop, columns - cell);
}

uint64_t TranscriptRows::RowEnd(const TranscriptModel& model, const Span& line, uint64_t start, bool tabs,
                                uint64_t columns)
{
    if (!tabs)
        return std::min(line.end, start + columns);
    uint64_t at = start;
    for (uint64_t cell = 0; at < line.end && cell < columns; ++at)
        cell += CellWidth(model, at, cell, true, columns);
    return at;
}

uint64_t TranscriptRows::RowsOf(const TranscriptModel& model, const Span& line, bool tabs, uint64_t columns)
{
    const uint64_t len = line.Length();
    if (len == 0)
        return 1;
    if (!tabs)
        return (len + columns - 1) / columns;
    uint64_t rows = 0;
    for (uint64_t at = line.start; at < line.end; ++rows)
        at = RowEnd(model, line, at, true, columns);
    return rows;
}

// Walks the lines one after the other.
void TranscriptRows::AddRows(const TranscriptModel& model, Tally& tally, uint64_t fromLine)
{
    const uint64_t count = model.LineCount();
    if (tally.blockRows.size() < (count + kBlockLines - 1) / kBlockLines)
        tally.blockRows.resize((count + kBlockLines - 1) / kBlockLines, 0);
    Span line = model.Line(fromLine);
    for (;;) {
        const uint64_t r = RowsOf(model, line, ExpandsTabs(model, line), tally.columns);
        tally.blockRows[line.index / kBlockLines] += r;
        tally.total += r;
        if (line.next == TranscriptModel::kNoLine)
            break;
        line = model.NextLine(line);
    }
}

// Appending costs the size of what is appended: only the last line, which
// the bytes continue, is counted again.
uint64_t TranscriptRows::Append(TranscriptModel& model, Tally& tally, std::string_view bytes)
{
    const uint64_t lastLine = model.LineCount() - 1;
    const Span last = model.Line(lastLine);
    const uint64_t before = RowsOf(model, last, ExpandsTabs(model, last), tally.columns);
    if (lastLine / kBlockLines < tally.blockRows.size()) {
        tally.blockRows[lastLine / kBlockLines] -= before;
        tally.total -= before;
    }
    const uint64_t changedRow = tally.total;
    model.Append(bytes);
    AddRows(model, tally, lastLine);
    return changedRow;
}

TranscriptRows::TranscriptRows(const TranscriptModel& model, uint64_t columns) : model_(model) { Rebuild(columns); }

void TranscriptRows::Rebuild(uint64_t columns)
{
    last_.valid = false;
    tally_ = Tally{columns, {}, 0};
    AddRows(model_, tally_, 0);
}

void TranscriptRows::Take(Tally&& tally)
{
    last_.valid = false;
    tally_ = std::move(tally);
}

uint64_t TranscriptRows::RowsOf(const Span& line) const
{
    return RowsOf(model_, line, ExpandsTabs(model_, line), tally_.columns);
}

TranscriptRows::Pos TranscriptRows::RowOfLine(const Span& line, uint64_t sub) const
{
    const bool tabs = ExpandsTabs(model_, line);
    Pos pos{line, 0, line.start, 0, RowsOf(model_, line, tabs, tally_.columns), tabs};
    sub = std::min(sub, pos.rows - 1);
    if (!pos.tabs) {
        pos.sub = sub;
        pos.start = line.start + sub * tally_.columns;
        pos.end = rowEnd(line, pos.start, false);
        return pos;
    }
    pos.end = rowEnd(line, pos.start, true);
    while (pos.sub < sub) {
        ++pos.sub;
        pos.start = pos.end;
        pos.end = rowEnd(line, pos.start, true);
    }
    return pos;
}

uint64_t TranscriptRows::CellsBefore(const Pos& pos, uint64_t offset) const
{
    offset = std::clamp(offset, pos.start, pos.end);
    if (!pos.tabs)
        return offset - pos.start;
    uint64_t cell = 0;
    for (uint64_t at = pos.start; at < offset; ++at)
        cell += CellWidth(at, cell, true);
    return cell;
}

uint64_t TranscriptRows::OffsetAtCell(const Pos& pos, uint64_t cell) const
{
    if (!pos.tabs)
        return std::min(pos.end, pos.start + cell);
    uint64_t at = pos.start;
    for (uint64_t c = 0; at < pos.end; ++at) {
        const uint64_t w = CellWidth(at, c, true);
        // Within a tab's cells: the nearer of its two edges.
        if (cell < c + w)
            return cell - c <= w / 2 ? at : at + 1;
        c += w;
    }
    return at;
}

TranscriptRows::Pos TranscriptRows::At(uint64_t row) const
{
    // The view asks for rows near the last one it asked for (the top row, a
    // few rows further, the next frame's top): those are walked to from there.
    if (last_.valid && row >= last_.row && row - last_.row < kBlockLines) {
        Pos pos = last_.pos;
        for (uint64_t left = row - last_.row; left > 0 && Next(pos); --left) {
        }
        remember(row, pos);
        return pos;
    }
    const Pos pos = fromBlock(row);
    remember(row, pos);
    return pos;
}

void TranscriptRows::remember(uint64_t row, const Pos& pos) const
{
    // A position is kept only on a line whose end is settled. The last line
    // still grows; and a line that ends in a CR that is the last byte may
    // still grow by its LF: a CR at the end of one receive event and its LF
    // at the start of the next make one line end, and where the next line
    // starts moves by one. A position kept before the LF came would walk on
    // from the LF as if it started a line.
    const uint64_t size = model_.Size();
    if (pos.line.next == TranscriptModel::kNoLine || (pos.line.next == size && model_.At(size - 1) == '\r'))
        return;
    last_.valid = true;
    last_.row = row;
    last_.pos = pos;
}

TranscriptRows::Pos TranscriptRows::fromBlock(uint64_t row) const
{
    uint64_t block = 0;
    while (block + 1 < tally_.blockRows.size() && row >= tally_.blockRows[block]) {
        row -= tally_.blockRows[block];
        ++block;
    }
    Span line = model_.Line(std::min(block * kBlockLines, model_.LineCount() - 1));
    for (;;) {
        const uint64_t r = RowsOf(line);
        if (row < r || line.next == TranscriptModel::kNoLine)
            return RowOfLine(line, row);
        row -= r;
        line = model_.NextLine(line);
    }
}

uint64_t TranscriptRows::RowOfOffset(uint64_t offset) const
{
    const uint64_t target = model_.LineOf(offset);
    uint64_t row = 0;
    const uint64_t block = target / kBlockLines;
    for (uint64_t b = 0; b < block; ++b)
        row += tally_.blockRows[b];
    Span line = model_.Line(block * kBlockLines);
    while (line.index < target) {
        row += RowsOf(line);
        line = model_.NextLine(line);
    }
    const uint64_t at = std::min(offset, line.end);
    if (!ExpandsTabs(model_, line))
        return row + std::min((at - line.start) / tally_.columns, RowsOf(line) - 1);
    // An offset on a row's end boundary belongs to the next row, as above.
    Pos pos = RowOfLine(line, 0);
    while (at >= pos.end && pos.sub + 1 < pos.rows)
        Next(pos);
    return row + pos.sub;
}

bool TranscriptRows::Next(Pos& pos) const
{
    if (pos.sub + 1 < pos.rows) {
        ++pos.sub;
        pos.start = pos.end;
        pos.end = rowEnd(pos.line, pos.start, pos.tabs);
    } else if (pos.line.next != TranscriptModel::kNoLine) {
        pos = RowOfLine(model_.NextLine(pos.line), 0);
    } else {
        return false;
    }
    return true;
}

} // namespace veltris
