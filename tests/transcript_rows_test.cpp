// The transcript's row layout on its own: how lines wrap at a width, where a
// tab takes the cells to its stop, and how rows, bytes and cells map onto each
// other, whether the text came at once or a byte at a time.
#include "ui/transcript_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace veltris;

namespace {

// The rows as their bytes, walked from the first with Next.
std::vector<std::string> rowsOf(const TranscriptModel& model, const TranscriptRows& rows)
{
    std::vector<std::string> out;
    TranscriptRows::Pos pos = rows.At(0);
    do
        out.push_back(model.Range(pos.start, pos.end));
    while (rows.Next(pos));
    return out;
}

struct Layout {
    const char* name;
    std::string text;
    uint64_t columns;
    std::vector<std::string> rows;
};

const std::string kLongLine(TranscriptRows::kTabLineLimit, 'a');

const Layout kLayouts[] = {
    {"EmptyTextIsOneEmptyRow", "", 10, {""}},
    {"ShortLine", "abc", 10, {"abc"}},
    {"LineOfExactlyTheWidth", "abcdefghij", 10, {"abcdefghij"}},
    {"LongLineWraps", "abcdefghijklmnopqrstu", 10, {"abcdefghij", "klmnopqrst", "u"}},
    {"LineEndsOfEachKindAndAnEmptyLine", "ab\r\n\r\ncd\rxy\nz", 10, {"ab", "", "cd", "xy", "z"}},
    {"TabAdvancesToItsStop", "a\tb", 10, {"a\tb"}},
    {"TabFillsTheRowAndWraps", "abcdefg\tx", 8, {"abcdefg\t", "x"}},
    {"TabCutAtTheRowsEnd", "abcdefghi\tz", 12, {"abcdefghi\t", "z"}},
    {"TabsOfALineTooLongForThemTakeACellEach", kLongLine + "\t\t", TranscriptRows::kTabLineLimit + 2,
     {kLongLine + "\t\t"}},
};

class RowLayout : public ::testing::TestWithParam<Layout> {};

TEST_P(RowLayout, RowsBytesAndOffsets)
{
    const Layout& c = GetParam();
    TranscriptModel model;
    model.Append(c.text);
    const TranscriptRows rows(model, c.columns);
    ASSERT_EQ(rows.Count(), c.rows.size());
    EXPECT_EQ(rowsOf(model, rows), c.rows);
    // Each byte is on the row that holds it; each row found by number is
    // the one walked to.
    for (uint64_t r = 0; r < c.rows.size(); ++r) {
        const TranscriptRows::Pos pos = rows.At(r);
        EXPECT_EQ(model.Range(pos.start, pos.end), c.rows[r]) << "row " << r;
        for (uint64_t at = pos.start; at < pos.end; ++at)
            EXPECT_EQ(rows.RowOfOffset(at), r) << "byte " << at;
    }
    EXPECT_EQ(rows.RowOfOffset(model.Size()), c.rows.size() - 1) << "the end is on the last row";
}

// Bytes that arrive one at a time (a CR in one receive event and its LF in the
// next among them) lay out as the whole text does.
TEST_P(RowLayout, AppendedAByteAtATimeAsAtOnce)
{
    const Layout& c = GetParam();
    TranscriptModel model;
    TranscriptRows rows(model, c.columns);
    uint64_t changedBefore = 0;
    for (char byte : c.text) {
        const uint64_t changed = rows.Append(model, std::string_view(&byte, 1));
        EXPECT_GE(changed, changedBefore) << "appending changes no row before the last line";
        changedBefore = changed;
        rows.At(rows.Count() - 1); // looked at as the view does, between appends
    }
    EXPECT_EQ(rows.Count(), c.rows.size());
    EXPECT_EQ(rowsOf(model, rows), c.rows);
}

INSTANTIATE_TEST_SUITE_P(Cases, RowLayout, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& i) { return std::string(i.param.name); });

// Cells and bytes of a row with a tab: the tab takes the cells to its stop,
// and a cell within them is nearest to one of its two edges.
TEST(RowCells, ATabsCellsAndTheBytesAtThem)
{
    TranscriptModel model;
    model.Append("a\tb");
    const TranscriptRows rows(model, 20);
    const TranscriptRows::Pos pos = rows.At(0);
    const struct {
        uint64_t offset, cells;
    } before[] = {{0, 0}, {1, 1}, {2, 8}, {3, 9}, {99, 9}};
    for (const auto& b : before)
        EXPECT_EQ(rows.CellsBefore(pos, b.offset), b.cells) << "offset " << b.offset;
    const struct {
        uint64_t cell, offset;
    } at[] = {{0, 0}, {1, 1}, {4, 1}, {5, 2}, {8, 2}, {9, 3}, {30, 3}};
    for (const auto& a : at)
        EXPECT_EQ(rows.OffsetAtCell(pos, a.cell), a.offset) << "cell " << a.cell;
}

// Past the first block of lines, rows are found from the block's count: a
// row deep in the transcript, the row of a byte there, and the same after
// the width changes.
TEST(RowBlocks, RowsPastTheFirstBlockOfLines)
{
    TranscriptModel model;
    const uint64_t lines = TranscriptRows::kBlockLines * 2 + 10;
    for (uint64_t i = 0; i < lines; ++i)
        model.Append("line " + std::to_string(100000 + i) + " of fifteen\r\n");
    TranscriptRows rows(model, 10);
    // 22 bytes of text a line: three rows each, and the empty last line.
    ASSERT_EQ(rows.Count(), lines * 3 + 1);
    const uint64_t line = TranscriptRows::kBlockLines + 7;
    const TranscriptRows::Pos pos = rows.At(line * 3 + 1);
    EXPECT_EQ(model.Range(pos.start, pos.end), std::to_string(100000 + line).substr(5) + " of fifte");
    EXPECT_EQ(rows.RowOfOffset(model.LineStart(line) + 12), line * 3 + 1);
    rows.Rebuild(40);
    EXPECT_EQ(rows.Count(), lines + 1);
    EXPECT_EQ(rows.RowOfOffset(model.LineStart(line) + 12), line);
}

} // namespace
