#include "pty_support.h"
#include "test_support.h"
#include "transcript_files.h"
#include "transcript_view.h"

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace veltris;
using namespace testing_support;

namespace {

// The byte-by-byte rule: every byte appended as it is, NUL dropped.
std::string byByteRule(const std::string& start, const std::vector<std::string>& chunks)
{
    std::string text = start;
    for (const auto& c : chunks)
        for (char b : c)
            if (b != '\0')
                text += b;
    return text;
}

class TranscriptViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        memo.resize(400, 300);
        memo.show();
        Pump(20);
    }
    TMemo memo;
};

} // namespace

TEST(TranscriptModel, LinesEndAtCrLfCrAndLf)
{
    TranscriptModel m;
    m.Append("a\r");
    m.Append("\nb\rc\nd");
    m.Append("\r");
    EXPECT_EQ(m.LineCount(), 5u);
    std::vector<std::string> lines;
    for (uint64_t i = 0; i < m.LineCount(); ++i)
        lines.push_back(m.Range(m.LineStart(i), m.LineEnd(i)));
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c", "d", ""}));
    EXPECT_EQ(m.Text(), "a\r\nb\rc\nd\r");
    EXPECT_EQ(m.LineOf(3), 1u);
    // Across the chunk boundary.
    TranscriptModel big;
    std::string part(TranscriptModel::kChunkSize - 1, 'x');
    big.Append(part + "\r");
    big.Append("\nend");
    EXPECT_EQ(big.LineCount(), 2u);
    EXPECT_EQ(big.Range(big.LineStart(1), big.LineEnd(1)), "end");
    EXPECT_EQ(big.LineEnd(0), part.size());
    EXPECT_EQ(big.Size(), part.size() + 5);
}

TEST_F(TranscriptViewTest, ReceivedChunksGiveTheByteByByteText)
{
    const std::vector<std::string> chunks = {std::string("12.5\0 kg\r", 9), "\n", std::string("\0\0", 2),
                                             "A\rB\nC\x01\x1a\x7f\x80\xff", "\r\n"};
    memo.SetText("\r\n");
    for (const auto& c : chunks)
        memo.AppendReceived(c);
    EXPECT_EQ(memo.Text(), byByteRule("\r\n", chunks));
    memo.AppendLine("loaded");
    EXPECT_EQ(memo.Text(), byByteRule("\r\n", chunks) + "loaded\r\n");
    memo.Clear();
    EXPECT_EQ(memo.Text(), "");
    EXPECT_EQ(memo.RowCount(), 1u);
}

TEST_F(TranscriptViewTest, LongLinesWrapAtTheViewsWidth)
{
    const int cols = memo.Columns();
    ASSERT_GT(cols, 10);
    std::string line(static_cast<size_t>(cols) * 2 + 3, 'w');
    memo.SetText(line + "\r\nshort\r\n");
    EXPECT_EQ(memo.RowCount(), 5u); // 3 rows, "short", and the empty last line
    EXPECT_EQ(memo.RowText(0).size(), cols);
    EXPECT_EQ(memo.RowText(2), "www");
    EXPECT_EQ(memo.RowText(3), "short");
    EXPECT_EQ(memo.RowText(4), "");
    // Narrower: more rows, the same text.
    memo.resize(250, 300);
    Pump(20);
    EXPECT_GT(memo.RowCount(), 5u);
    EXPECT_EQ(memo.Text(), line + "\r\nshort\r\n");
    memo.SetText(std::string("tab\there\x01", 9));
    EXPECT_EQ(memo.RowText(0), QString("tab here") + QChar(0x2401));
}

TEST_F(TranscriptViewTest, SelectionAndCopyGiveTheExactText)
{
    memo.SetText("first line\r\nsecond\xb0 line\r\n");
    memo.SelectAll();
    memo.Copy();
    EXPECT_EQ(QApplication::clipboard()->text(), QString::fromLatin1("first line\r\nsecond\xb0 line\r\n"));
    memo.Select(6, 18);
    EXPECT_EQ(memo.SelectedText(), "line\r\nsecond");
    // Keyboard: Ctrl+Home, then Shift+End selects the first row.
    memo.setFocus();
    QTest::keyClick(&memo, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(&memo, Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(memo.SelectedText(), "first line");
    QTest::keyClick(&memo, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "first line");
    QTest::keyClick(&memo, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(memo.SelectedText(), memo.Text());
    // Mouse: press at the start of the second row, drag to its fourth cell.
    memo.Select(0, 0);
    QFontMetrics fm(memo.font());
    const int y = fm.height() + fm.height() / 2;
    QTest::mousePress(memo.viewport(), Qt::LeftButton, {}, QPoint(2, y));
    QMouseEvent move(QEvent::MouseMove, QPointF(2 + 3 * fm.horizontalAdvance('0') + 1, y),
                     memo.viewport()->mapToGlobal(QPointF(0, 0)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(memo.viewport(), &move);
    QTest::mouseRelease(memo.viewport(), Qt::LeftButton, {}, move.position().toPoint());
    EXPECT_EQ(memo.SelectedText(), "sec");
}

TEST_F(TranscriptViewTest, FollowsTheEndUnlessScrolledAway)
{
    for (int i = 0; i < 200; ++i)
        memo.AppendReceived("line " + std::to_string(i) + "\r\n");
    Pump(50);
    QScrollBar* bar = memo.verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum()) << "following the newest text";
    bar->setValue(10);
    memo.AppendReceived("more\r\n");
    Pump(50);
    EXPECT_EQ(bar->value(), 10) << "stays where the user scrolled";
    bar->setValue(bar->maximum());
    memo.AppendReceived("again\r\n");
    Pump(50);
    EXPECT_EQ(bar->value(), bar->maximum());
    memo.setFocus();
    QTest::keyClick(&memo, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(bar->value(), 0);
    QTest::keyClick(&memo, Qt::Key_PageDown);
    EXPECT_GT(bar->value(), 0);
}

TEST_F(TranscriptViewTest, AHugeTranscriptSavesByteForByte)
{
    std::string line = "S +  12.345 kg\r\n";
    std::string chunk;
    for (int i = 0; i < 4096; ++i)
        chunk += line;
    std::string expected;
    for (int i = 0; i < 320; ++i) { // 20 MiB
        memo.AppendReceived(chunk);
        expected += chunk;
    }
    Pump(20);
    TempDir dir;
    SaveTranscript(memo, dir.File("big.txt"));
    EXPECT_TRUE(ReadAll(dir.File("big.txt")) == expected + "\r\n");
    LoadTranscript(memo, dir.File("big.txt"));
    EXPECT_EQ(memo.Size(), expected.size() + 2) << "the empty last line of the file comes back";
    EXPECT_EQ(memo.RowText(memo.RowCount() - 2), "");
}

// Bytes that arrive before the view is first shown or sized (a burst during
// the splash) must not stop it from following the newest text afterwards.
TEST(TranscriptViewFollow, AnEarlyBurstBeforeTheViewHasASize)
{
    for (QSize hiddenSize : {QSize(0, 0), QSize(185, 89)}) {
        QWidget window;
        auto* memo = new TMemo(&window);
        if (!hiddenSize.isEmpty())
            memo->setGeometry(QRect(QPoint(0, 0), hiddenSize));
        memo->SetText("\r\n");
        for (int i = 0; i < 2000; ++i)
            memo->AppendReceived("S +  " + std::to_string(i) + " kg\r\n");
        Pump(30);
        // As the window is first shown, its style and fonts are settled.
        QFont f = memo->font();
        f.setPixelSize(13);
        memo->setFont(f);
        window.resize(700, 500);
        memo->setGeometry(10, 10, 600, 400);
        window.show();
        Pump(30);
        for (int i = 0; i < 5; ++i) {
            memo->AppendReceived("newest " + std::to_string(i) + "\r\n");
            Pump(30);
        }
        QScrollBar* bar = memo->verticalScrollBar();
        EXPECT_TRUE(memo->AtEnd());
        EXPECT_EQ(bar->value(), bar->maximum());
        const uint64_t page = static_cast<uint64_t>(memo->viewport()->height() / QFontMetrics(memo->font()).height());
        EXPECT_GE(memo->FirstVisibleRow() + page, memo->RowCount() - 1)
            << "the newest line is on the screen (hidden size " << hiddenSize.width() << ")";
    }
}
